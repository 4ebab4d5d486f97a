import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { tokenTable } from '../fixtures/tokens';
import { runAxe, unnamedControls, walkTabs } from './audit';
import { findChromium, Harness } from './harness';
import { pixel } from './png';
import { openState, pageStates, snapshot } from './states';

const chromiumPath = findChromium();
const state = (id: string) => pageStates.find((s) => s.id === id)!;

/** Each value as the browser computes it for a colour, so #fff and #ffffff compare equal. */
const asColours = (page: Page, values: string[]) =>
  page.evaluate((list) => {
    const probe = document.createElement('i');
    document.body.append(probe);
    const out = list.map((v) => {
      probe.style.color = '';
      probe.style.color = v;
      return probe.style.color === '' ? `not a colour: ${v}` : getComputedStyle(probe).color;
    });
    probe.remove();
    return out;
  }, values);

const tokens = (page: Page) =>
  page.evaluate((names) => {
    const s = getComputedStyle(document.documentElement);
    return { values: names.map((n) => s.getPropertyValue(n).trim()), scheme: s.colorScheme, accent: s.accentColor };
  }, tokenTable.map(([name]) => name));

describe.skipIf(!chromiumPath)('visual style in Chromium', () => {
  const h = new Harness();
  beforeAll(() => h.start(chromiumPath!));
  afterAll(() => h.stop());
  afterEach(async () => {
    expect(await h.closePages()).toEqual([]);
  });

  it.each(['dark', 'light'] as const)('gives every token its value in the %s theme', async (theme) => {
    const page = await openState(h, state('controls'), theme, 'en');
    const column = theme === 'dark' ? 1 : 2;
    const accentOf = (k: string) => tokenTable.find(([n]) => n === `--${k}`)![column];
    const expected = tokenTable.map((row) => (row[column] === 'accent' || row[column] === 'accent-soft' ? accentOf(row[column]) : row[column]));
    const got = await tokens(page);
    const names = tokenTable.map(([n]) => n);
    const pairs = (list: string[]) => Object.fromEntries(names.map((n, i) => [n, list[i]]));
    expect(pairs(await asColours(page, got.values))).toEqual(pairs(await asColours(page, expected)));
    expect(got.scheme).toBe(theme);
    expect((await asColours(page, [got.accent]))[0]).toBe((await asColours(page, [accentOf('accent')]))[0]);
  });

  it('recolours on a system theme switch without a reload', async () => {
    const page = await h.open({ setup: { answers: { get_snapshot: snapshot({ theme: 'system' }) } } });
    await page.getByRole('button', { name: 'Settings' }).waitFor();
    await page.evaluate(() => ((window as unknown as { stayed: boolean }).stayed = true));
    const look = () =>
      page.evaluate(() => ({
        base: getComputedStyle(document.getElementById('root')!).backgroundColor,
        text: getComputedStyle(document.body).color,
        dark: getComputedStyle(document.querySelector('.tb-nom.only-dark')!).display,
        light: getComputedStyle(document.querySelector('.tb-nom.only-light')!).display,
        stayed: (window as unknown as { stayed?: boolean }).stayed === true,
      }));
    expect(await look()).toEqual({ base: 'rgb(32, 34, 36)', text: 'rgb(255, 255, 255)', dark: 'block', light: 'none', stayed: true });
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => document.documentElement.classList.contains('light'));
    expect(await look()).toEqual({ base: 'rgb(243, 244, 244)', text: 'rgb(26, 26, 26)', dark: 'none', light: 'block', stayed: true });
  });

  it.each([
    [679, true, '16px'],
    [680, false, '20px'],
  ])('at %i px a row with a segmented control wraps: %s', async (width, wraps, paddingLeft) => {
    const page = await openState(h, state('controls'), 'dark', 'en', { viewport: { width, height: 520 } });
    const got = await page.evaluate(() => {
      const row = document.querySelector('.ligne:has(> .seg)')!;
      const text = row.querySelector('.tx')!.getBoundingClientRect();
      const seg = row.querySelector('.seg')!.getBoundingClientRect();
      return {
        below: seg.top >= text.bottom,
        fullWidth: Math.abs(seg.width - (row.getBoundingClientRect().width - 32)) < 1,
        button: row.querySelector('.seg > button')!.getBoundingClientRect().height,
        padding: getComputedStyle(document.querySelector('.contenu')!).paddingLeft,
      };
    });
    expect(got).toEqual({ below: wraps, fullWidth: wraps, button: wraps ? 32 : 30, padding: paddingLeft });
  });

  it.each([
    ['frame-main', false],
    ['frame-main-filled', true],
  ])('%s: corners and edge', async (id, filled) => {
    const page = await openState(h, state(id), 'dark', 'en');
    const shot = await page.screenshot({ omitBackground: true });
    const edge = await page.evaluate(() => {
      const after = getComputedStyle(document.body, '::after');
      return { filled: document.documentElement.classList.contains('win-filled'), content: after.content, border: after.borderTopWidth };
    });
    expect(edge).toEqual(filled ? { filled, content: 'none', border: expect.any(String) } : { filled, content: '""', border: '1px' });
    // The corner is cut out of a rounded window and painted in a filled one.
    expect(pixel(shot, 0, 0)[3]).toBe(filled ? 255 : 0);
    expect(pixel(shot, 240, 300)[3]).toBe(255);
  });

  it('shows nothing of the bubble window but the bubble', async () => {
    const page = await openState(h, state('frame-bubble'), 'light', 'en');
    const shot = await page.screenshot({ omitBackground: true });
    expect(pixel(shot, 0, 0)[3]).toBe(0);
    expect(pixel(shot, 470, 630)[3]).toBe(0);
    const got = await page.evaluate(() => ({
      html: getComputedStyle(document.documentElement).backgroundColor,
      body: getComputedStyle(document.body).backgroundColor,
      edge: getComputedStyle(document.body, '::after').content,
      overflow: getComputedStyle(document.body).overflow,
      scrollbar: getComputedStyle(document.body).scrollbarWidth,
    }));
    expect(got).toEqual({ html: 'rgba(0, 0, 0, 0)', body: 'rgba(0, 0, 0, 0)', edge: 'none', overflow: 'hidden', scrollbar: 'none' });
  });

  it.each(['key-checking', 'trial-listening', 'notes-update-installing'])('%s runs no animation under reduced motion', async (id) => {
    const running = async (reducedMotion: 'reduce' | 'no-preference') => {
      const page = await openState(h, state(id), 'dark', 'en', { reducedMotion });
      return page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').length);
    };
    expect(await running('no-preference')).toBeGreaterThan(0);
    expect(await running('reduce')).toBe(0);
  });

  it('the accessibility pass catches a nameless button and an invisible focus', async () => {
    const page = await openState(h, { id: 'faults', view: { fixture: 'faults' } }, 'dark', 'en');
    expect((await runAxe(page)).findings.map((f) => f.rule)).toContain('button-name');
    expect(await unnamedControls(page)).toEqual(['button']);
    const walk = await walkTabs(page);
    expect(walk.unseenFocus).toEqual(['span. "Quiet"']);
    expect(walk.missed).toEqual([]);
  });
});
