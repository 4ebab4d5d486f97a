// What a user sees, measured: boxes inside their boxes, texts whole, no sideways scroll.
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { findChromium, Harness } from './harness';
import { section, type Lang } from './states';

const chromiumPath = findChromium();
const langs: Lang[] = ['en', 'fr'];
/** From the window's smallest width, across the 680 px line, to a wide window. */
const widths = [360, 480, 679, 680, 760, 1100];

const frames = (page: Page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

/** Every segmented choice of the settings rows: each label inside its segment, segments apart, the control inside its card. */
const segmentFaults = (page: Page) =>
  page.evaluate(() => {
    const faults: string[] = [];
    const px = (n: number) => Math.round(n);
    const inside = (a: DOMRect, b: { left: number; right: number; top: number; bottom: number }) =>
      a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
    const overlap = (a: DOMRect, b: DOMRect) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
    for (const seg of document.querySelectorAll<HTMLElement>('.ligne > .seg')) {
      const card = seg.closest('.group')!.getBoundingClientRect();
      const box = seg.getBoundingClientRect();
      const buttons = [...seg.querySelectorAll<HTMLElement>(':scope > button')];
      if (!inside(box, card)) faults.push(`control of "${seg.textContent}" past its card`);
      buttons.forEach((b, i) => {
        const r = b.getBoundingClientRect();
        const s = getComputedStyle(b);
        const content = {
          left: r.left + parseFloat(s.paddingLeft),
          right: r.right - parseFloat(s.paddingRight),
          top: r.top + parseFloat(s.paddingTop),
          bottom: r.bottom - parseFloat(s.paddingBottom),
        };
        const range = document.createRange();
        for (const node of b.childNodes) {
          if (node.nodeType !== Node.TEXT_NODE) continue;
          range.selectNodeContents(node);
          const t = range.getBoundingClientRect();
          if (!inside(t, content)) faults.push(`"${node.textContent}": ${px(t.width)} x ${px(t.height)} px in a ${px(content.right - content.left)} x ${px(content.bottom - content.top)} px segment`);
        }
        if (!inside(r, box)) faults.push(`segment "${b.textContent}" out of its control`);
        for (const other of buttons.slice(i + 1)) if (overlap(r, other.getBoundingClientRect())) faults.push(`"${b.textContent}" over "${other.textContent}"`);
      });
    }
    return faults;
  });

describe.skipIf(!chromiumPath)('layout as seen', () => {
  const h = new Harness();
  beforeAll(() => h.start(chromiumPath!));
  afterAll(() => h.stop());
  afterEach(async () => {
    expect(await h.closePages()).toEqual([]);
  });

  it.each(['general', 'voice', 'audio', 'key'])('keeps every label of the %s section inside its segment', async (id) => {
    const seen = await Promise.all(
      langs.map(async (lang) => {
        const setup = section(id);
        Object.assign((setup.answers!.get_snapshot as { settings: object }).settings, { uiLanguage: lang });
        const page = await h.open({ setup, locale: lang === 'fr' ? 'fr-FR' : 'en-US', viewport: { width: widths[0], height: 640 } });
        await page.locator('.ligne > .seg').first().waitFor();
        await page.evaluate(() => document.fonts.ready);
        const faults: string[] = [];
        for (const width of widths) {
          await page.setViewportSize({ width, height: 640 });
          await frames(page);
          faults.push(...(await segmentFaults(page)).map((f) => `${lang} ${width}: ${f}`));
        }
        return faults;
      }),
    );
    expect(seen.flat()).toEqual([]);
  });
});
