import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { FakeBridge } from '../fakeBridge';
import { findChromium, Harness } from './harness';
import { snapshot } from './states';

const chromiumPath = findChromium();

type Fake = Pick<FakeBridge, 'calls'>;
const callsOf = (page: Page, name: string) =>
  page.evaluate((n) => (window as unknown as { __fake: Fake }).__fake.calls.filter((c) => c.name === n).map((c) => c.args), name);
const openOn = (h: Harness, section: string, more: Record<string, unknown> = {}, over: Record<string, unknown> = {}) =>
  h.open({
    setup: {
      answers: {
        get_snapshot: snapshot({ toggleShortcut: 'Ctrl+Alt+T' }, { apiKeys: { free: true, paid: false, active: 'free' }, ...over }),
        take_settings_section: section,
        toggle_shortcut_problem: null,
        ...more,
      },
    },
  });

describe.skipIf(!chromiumPath)('settings in Chromium', () => {
  const h = new Harness();
  beforeAll(() => h.start(chromiumPath!));
  afterAll(() => h.stop());
  afterEach(async () => {
    expect(await h.closePages()).toEqual([]);
  });

  it('reads real key presses during the capture, and Escape there cancels without closing the settings', async () => {
    const page = await openOn(h, 'general');
    const keys = page.locator('.touches');
    await keys.click();
    await page.getByText('Press the keys…').waitFor();
    // Bringing the row into view scrolls the content area, never the window's page.
    expect(await page.evaluate(() => [document.body.scrollTop, document.querySelector('.contenu')!.scrollTop > 0])).toEqual([0, true]);
    await page.keyboard.press('Control+Shift+Digit1');
    await page.waitForFunction(() => !document.querySelector('.touches.saisie'));
    expect(await callsOf(page, 'set_toggle_shortcut')).toEqual([{ shortcut: 'Ctrl+Shift+Digit1' }]);

    await keys.click();
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.touches.saisie'));
    expect(await page.getByRole('heading', { name: 'General', level: 1 }).isVisible()).toBe(true);
    const suspends = (await callsOf(page, 'suspend_toggle_shortcut')) as { suspended: boolean }[];
    expect(suspends.map((s) => s.suspended)).toEqual([false, false, true, false, true, false]);

    // Not capturing, Escape is the page's again: a section on a narrow window goes back to the list.
    await page.keyboard.press('Escape');
    await page.getByRole('navigation', { name: 'Sections' }).waitFor();
  });

  it('keeps the section across the 680 px line, scrolls a new section to its top and focuses its content', async () => {
    const page = await openOn(h, 'usage', {}, { usage: null, pricing: null });
    await page.getByRole('heading', { name: 'Usage', level: 1 }).waitFor();
    await page.setViewportSize({ width: 700, height: 640 });
    await page.getByRole('navigation', { name: 'Sections' }).waitFor();
    expect(await page.getByRole('heading', { level: 1 }).textContent()).toBe('Usage');
    await page.setViewportSize({ width: 679, height: 640 });
    await page.getByRole('navigation').waitFor({ state: 'detached' });
    expect(await page.getByRole('heading', { level: 1 }).textContent()).toBe('Usage');

    await page.setViewportSize({ width: 760, height: 400 });
    await page.getByRole('button', { name: 'Audio' }).click();
    await page.locator('.contenu').evaluate((c) => c.scrollTo(0, 300));
    expect(await page.locator('.contenu').evaluate((c) => c.scrollTop)).toBeGreaterThan(0);
    // A button press keeps focus where it was; focus that was lost to the body goes to the content.
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.getByRole('button', { name: 'Gemini key' }).dispatchEvent('click');
    await page.getByRole('heading', { name: 'Gemini key', level: 1 }).waitFor();
    expect(await page.locator('.contenu').evaluate((c) => [c.scrollTop, document.activeElement === c])).toEqual([0, true]);
    // A wide window closes at once on Escape.
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Settings' }).waitFor();
  });
});

// A figure, not a check: run with QUOREL_FIGURES=1 to print it.
describe.runIf(chromiumPath && process.env.QUOREL_FIGURES)('voice panel figures', () => {
  const h = new Harness();
  beforeAll(() => h.start(chromiumPath!));
  afterAll(() => h.stop());

  it('filters 2,000 voices per keystroke', async () => {
    const codes = ['fr-FR', 'fr-CA', 'en-US', 'de-DE', 'es-ES', 'ja-JP', null];
    const voices = Array.from({ length: 2000 }, (_, i) => ({
      name: `voice-${i}`,
      displayName: `Voix ${i} Éléonore`,
      languageCode: codes[i % codes.length],
      gender: ['female', 'male', 'neutral'][i % 3],
      accent: i % 5 === 0 ? 'Québécois' : null,
      pitch: 'Middle',
      description: i % 2 ? 'Claire et posée' : null,
    }));
    const page = await openOn(h, 'voice', { voice_list: voices }, { settings: { theme: 'dark', uiLanguage: 'en', onboardingDone: true, languages: { mine: 'en', theirs: 'fr' }, voiceOutbound: { kind: 'prebuilt', name: 'voice-3' } } });
    await page.locator('.voix-choisie > .sel').click();
    await page.getByRole('grid').waitFor();
    const times = await page.evaluate(async () => {
      const input = document.querySelector<HTMLInputElement>('.voix-menu input[type="search"]')!;
      const out: number[] = [];
      for (const text of ['e', 'el', 'ele', 'eleo', 'eleon', 'eleo', 'ele', 'el', 'e', '', 'c', 'cl', 'cla', 'clai', 'clair']) {
        const start = performance.now();
        input.value = text;
        input.dispatchEvent(new Event('input', { bubbles: true }));
        // Preact renders before the timer; reading a size makes the layout happen too.
        await new Promise((r) => setTimeout(r, 0));
        void document.body.offsetHeight;
        out.push(performance.now() - start);
      }
      return out.sort((a, b) => a - b);
    });
    console.log(`voice filter per keystroke, 2,000 voices: median ${times[Math.floor(times.length / 2)].toFixed(1)} ms, worst ${times.at(-1)!.toFixed(1)} ms`);
  });
});
