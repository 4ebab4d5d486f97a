import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { findChromium, Harness } from './harness';
import { openState, pageStates, snapshot } from './states';

const chromiumPath = findChromium();
const state = (id: string) => pageStates.find((s) => s.id === id)!;
const apps = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `/usr/bin/app-${i}`, displayName: `App ${i}`, isBrowser: false }));
const withApps = (list: unknown[], settings: Record<string, unknown> = {}) =>
  snapshot(
    { callScope: 'both', callApp: null, listenApp: null, speakOutput: { kind: 'device' }, ...settings },
    { devices: { appCaptureSupported: true, apps: list, virtualMic: { status: 'ready' } }, assembly: { voice: { output: { kind: 'device' } }, listen: { app: null } } },
  );

type Fake = { callsOf(name: string): unknown[] };

describe.skipIf(!chromiumPath)('start block and app picker in Chromium', () => {
  const h = new Harness();
  beforeAll(() => h.start(chromiumPath!));
  afterAll(() => h.stop());
  afterEach(async () => expect(await h.closePages()).toEqual([]));

  const openPicker = async (snap: Record<string, unknown>, viewport?: { width: number; height: number }) => {
    const page = await openState(h, { id: 'picker', view: { fixture: 'start' }, snapshot: snap, viewport }, 'dark', 'en');
    await page.locator('.start-button').click();
    await page.getByRole('dialog').waitFor();
    return page;
  };
  const focused = (page: Page) => page.evaluate(() => document.activeElement?.querySelector('strong')?.textContent ?? document.activeElement?.textContent);
  const checked = (page: Page) => page.locator('[role="radio"][aria-checked="true"] strong').allTextContents();

  it('moves the choice and the focus with the arrow keys, wrapping at both ends', async () => {
    const page = await openPicker(withApps(apps(3)));
    // Nothing chosen yet: the first entry holds the focus, and previous goes to the last.
    expect([await focused(page), await checked(page)]).toEqual(['App 0', []]);
    const steps: [string, string][] = [
      ['ArrowUp', 'App 2'],
      ['ArrowDown', 'App 0'],
      ['ArrowRight', 'App 1'],
      ['ArrowLeft', 'App 0'],
      ['ArrowLeft', 'App 2'],
      ['Home', 'App 0'],
      ['End', 'App 2'],
      ['ArrowRight', 'App 0'],
    ];
    const seen: [string, string | null | undefined, string[]][] = [];
    for (const [key] of steps) {
      await page.keyboard.press(key);
      seen.push([key, await focused(page), await checked(page)]);
    }
    expect(seen).toEqual(steps.map(([key, app]) => [key, app, [app]]));
    // One tab stop for the group: Tab leaves it for the actions.
    expect(await page.locator('[role="radio"][tabindex="0"]').count()).toBe(1);
    await page.keyboard.press('Tab');
    expect(await focused(page)).toBe('Cancel');
    await page.keyboard.press('Shift+Tab');
    expect(await focused(page)).toBe('App 0');
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Start', exact: true }).click();
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    const calls = await page.evaluate(() => {
      const fake = (window as unknown as { __fake: Fake }).__fake;
      return [fake.callsOf('select_call_app'), fake.callsOf('set_translation_enabled')];
    });
    expect(calls).toEqual([[{ id: '/usr/bin/app-0' }], [{ enabled: true }]]);
  });

  it('starts the focus on the remembered app, even a silent one', async () => {
    const page = await openPicker(withApps(apps(2), { callApp: '/opt/Tool/' }));
    expect([await focused(page), await checked(page)]).toEqual(['Tool', ['Tool']]);
  });

  it('keeps the dialog inside a small window: long names are cut and a long list scrolls', async () => {
    const long = [{ id: 'x', displayName: 'An application whose name is much too long to fit on one row of the list', isBrowser: true }, ...apps(12)];
    const page = await openPicker(withApps(long), { width: 360, height: 560 });
    await page.getByRole('radio').first().click();
    const box = await page.evaluate(() => {
      const rect = (s: string) => document.querySelector(s)!.getBoundingClientRect();
      const list = document.querySelector<HTMLElement>('.apppick')!;
      const name = document.querySelector<HTMLElement>('.app strong')!;
      return {
        dialogInside: rect('.dialogue').left >= 0 && rect('.dialogue').right <= innerWidth && rect('.dialogue').bottom <= innerHeight,
        listHeight: Math.round(rect('.apppick').height),
        scrolls: list.scrollHeight > list.clientHeight,
        rowHeight: Math.round(rect('.app').height),
        nameCut: name.scrollWidth > name.clientWidth,
        actionsInside: rect('.apppick-actions').right <= rect('.dialogue').right,
      };
    });
    expect(box).toEqual({ dialogInside: true, listHeight: 300, scrolls: true, rowHeight: 44, nameCut: true, actionsInside: true });
    // The browser warning stands under the list, inside the dialog.
    expect(await page.locator('.dialogue .apps-browser').isVisible()).toBe(true);
  });

  it('lays the block out: the button beside its words, the live chips above, nothing spilling out', async () => {
    const measure = async (id: string, lang: 'en' | 'fr') => {
      const page = await openState(h, state(id), 'dark', lang, { viewport: { width: 360, height: 480 } });
      return page.evaluate(() => {
        const rect = (el: Element) => el.getBoundingClientRect();
        const block = document.querySelector('.start-block')!;
        const button = rect(block.querySelector('.start-button')!);
        const words = rect(block.querySelector('.start-tx')!);
        const chips = block.querySelector('.chips');
        const inside = [...block.querySelectorAll('*')].every((e) => rect(e).right <= rect(block).right + 0.5 && rect(e).left >= rect(block).left - 0.5);
        return {
          size: [Math.round(button.width), Math.round(button.height)],
          besides: words.left >= button.right,
          chipsAbove: chips ? rect(chips).bottom <= button.top : null,
          inside,
        };
      });
    };
    expect(await measure('start-notes', 'fr')).toEqual({ size: [84, 84], besides: true, chipsAbove: null, inside: true });
    expect(await measure('start-live-weak', 'fr')).toEqual({ size: [84, 84], besides: true, chipsAbove: true, inside: true });
    expect(await measure('start-impossible-off', 'en')).toEqual({ size: [84, 84], besides: true, chipsAbove: null, inside: true });
  });
});
