// What a user sees, measured: boxes inside their boxes, texts whole, no sideways scroll.
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { findChromium, Harness } from './harness';
import { onboarding, openState, pageStates, section, settingsSnapshot, type Lang, type PageState } from './states';

const chromiumPath = findChromium();
const langs: Lang[] = ['en', 'fr'];
/** From the window's smallest width, across the 680 px line, to a wide window. */
const widths = [360, 480, 679, 680, 760, 1100];

/** The layout as it stands: a page that slides in is measured where it comes to rest, not on its way. */
const settled = (page: Page) =>
  page.evaluate(async () => {
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const ending = document.getAnimations().filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime ?? Infinity));
    await Promise.all(ending.map((a) => a.finished.catch(() => {})));
  });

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

/**
 * The guide's step list: circles of 24 px, each label whole inside its step, a 1.5 px line from each
 * step's circle and label to the next circle at the circles' middle, done steps outlined in the accent
 * with an accent line.
 */
const stepListFaults = (page: Page) =>
  page.evaluate(() => {
    const faults: string[] = [];
    const px = (n: number) => Math.round(n * 10) / 10;
    const inside = (a: DOMRect, b: DOMRect) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
    const colour = (value: string) => {
      const probe = document.createElement('i');
      probe.style.setProperty('color', value);
      document.body.append(probe);
      const got = getComputedStyle(probe).color;
      probe.remove();
      return got;
    };
    const accent = colour('var(--accent)');
    const list = document.querySelector<HTMLElement>('ol.onb-steps')!;
    const frame = list.getBoundingClientRect();
    if (frame.right > document.documentElement.clientWidth + 0.5) faults.push('step list past the window');
    const steps = [...list.children] as HTMLElement[];
    const circles = steps.map((li) => li.querySelector<HTMLElement>('.onb-n')!);
    steps.forEach((li, i) => {
      const box = li.getBoundingClientRect();
      const c = circles[i].getBoundingClientRect();
      const name = li.textContent;
      if (!inside(box, frame)) faults.push(`step "${name}" out of the list`);
      if (px(c.width) !== 24 || px(c.height) !== 24) faults.push(`circle of "${name}": ${px(c.width)} x ${px(c.height)} px`);
      for (const e of li.querySelectorAll<HTMLElement>('*')) {
        if (e.closest('.sr-only-text')) continue;
        if (e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflowX !== 'visible') faults.push(`"${name}" cut: ${e.scrollWidth} px shown in ${e.clientWidth}`);
      }
      const texts = document.createTreeWalker(li, NodeFilter.SHOW_TEXT);
      const range = document.createRange();
      let contentEnd = c.right;
      for (let node = texts.nextNode(); node; node = texts.nextNode()) {
        if (node.parentElement!.closest('.onb-n, .sr-only-text')) continue;
        range.selectNodeContents(node);
        const t = range.getBoundingClientRect();
        if (!inside(t, box)) faults.push(`label "${node.textContent}" out of its step`);
        contentEnd = Math.max(contentEnd, t.right);
      }
      const done = li.classList.contains('fait');
      if (done) {
        const look = getComputedStyle(circles[i]);
        if (look.borderTopColor !== accent || look.backgroundColor !== 'rgba(0, 0, 0, 0)') faults.push(`done "${name}": ${look.backgroundColor} inside a ${look.borderTopColor} edge`);
      }
      if (i === steps.length - 1) return;
      const next = circles[i + 1].getBoundingClientRect();
      const middle = (c.top + c.bottom) / 2;
      const line = [...li.querySelectorAll<HTMLElement>('*')]
        .map((e) => [e, e.getBoundingClientRect()] as const)
        .find(([, r]) => Math.abs(r.height - 1.5) < 0.2 && r.left >= contentEnd - 0.5 && r.right <= next.left + 0.5 && Math.abs((r.top + r.bottom) / 2 - middle) < 0.75);
      if (!line) {
        faults.push(`no line from "${name}" to the next circle`);
        return;
      }
      const [e, r] = line;
      if (r.width < 8 || next.left - r.right > 8) faults.push(`line from "${name}" spans ${px(r.left)}..${px(r.right)} between ${px(contentEnd)} and ${px(next.left)}`);
      if (done && getComputedStyle(e).backgroundColor !== accent) faults.push(`line from done "${name}" in ${getComputedStyle(e).backgroundColor}`);
    });
    return faults;
  });

/** Sideways scrolling anywhere in the window, and boxes of the step running past its right edge. */
const sidewaysFaults = (page: Page) =>
  page.evaluate(() => {
    const faults: string[] = [];
    const width = document.documentElement.clientWidth;
    for (const e of document.querySelectorAll<HTMLElement>('*')) {
      const scrolls = ['auto', 'scroll'].includes(getComputedStyle(e).overflowX) || e === document.scrollingElement;
      if (scrolls && (e.scrollWidth > e.clientWidth + 1 || e.scrollLeft !== 0)) faults.push(`${e.className || e.tagName} scrolls sideways: ${e.scrollWidth} in ${e.clientWidth}, at ${e.scrollLeft}`);
    }
    for (const e of document.querySelectorAll<HTMLElement>('.onb-defile *:not(.sr-only-text, .sr-only-text *)')) {
      const r = e.getBoundingClientRect();
      if (r.width > 0 && r.right > width - 20 + 0.5) faults.push(`${e.className || e.tagName} "${e.textContent?.slice(0, 30)}" ends at ${Math.round(r.right)} of ${width}`);
    }
    return faults;
  });

/** The live strip's stop button as drawn: its surface, edge and text colours beside the tokens of a secondary button. */
const liveStop = (page: Page) =>
  page.evaluate(() => {
    const resolve = (value: string, property: 'color' | 'background-color') => {
      const probe = document.createElement('i');
      probe.style.setProperty(property, value);
      document.body.append(probe);
      const got = getComputedStyle(probe).getPropertyValue(property);
      probe.remove();
      return got;
    };
    const strip = document.querySelector<HTMLElement>('.reg-direct')!;
    const stop = strip.querySelector<HTMLElement>('button')!;
    const look = getComputedStyle(stop);
    const [r, box] = [stop.getBoundingClientRect(), strip.getBoundingClientRect()];
    return {
      drawn: { surface: look.backgroundColor, edge: look.borderTopColor, text: look.color },
      secondary: { surface: resolve('var(--layer-h)', 'background-color'), edge: resolve('var(--stroke-hi)', 'color'), text: resolve('var(--text)', 'color') },
      inside: r.left >= box.left && r.right <= box.right && r.top >= box.top && r.bottom <= box.bottom && stop.scrollWidth <= stop.clientWidth,
    };
  });

/**
 * Each text the pill cuts, marked for the accessibility tree, with its whole wording and the title a
 * pointer over it shows (the nearest one up from it).
 */
const cutTexts = (page: Page) =>
  page.evaluate(() => {
    const flat = (t: string | null | undefined) => (t ?? '').replace(/\s+/g, ' ').trim();
    const cut = [...document.querySelectorAll<HTMLElement>('.bulle *')].filter(
      (e) => !e.closest('.sr-only-text') && e.scrollWidth > e.clientWidth + 0.5 && getComputedStyle(e).overflowX !== 'visible',
    );
    return cut.map((e, i) => {
      const named = e.closest<HTMLElement>('[role]') ?? e;
      named.dataset.cut = String(i);
      return { i, whole: flat(e.textContent), title: flat(e.closest('[title]')?.getAttribute('title')) };
    });
  });

/** The name the accessibility tree gives the element marked `data-cut`. */
async function accessibleName(page: Page, mark: number): Promise<string> {
  const cdp = await page.context().newCDPSession(page);
  const { root } = await cdp.send('DOM.getDocument');
  const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: `[data-cut="${mark}"]` });
  const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { nodeId, fetchRelatives: false });
  await cdp.detach();
  return String(nodes[0]?.name?.value ?? '').replace(/\s+/g, ' ').trim();
}

describe.skipIf(!chromiumPath)('layout as seen', () => {
  const h = new Harness();
  beforeAll(() => h.start(chromiumPath!));
  afterAll(() => h.stop());
  afterEach(async () => {
    expect(await h.closePages()).toEqual([]);
  });

  /** Opens the state in each language, then measures it at every width; each fault names both. */
  async function acrossWidths(state: PageState, ready: string, measure: (page: Page) => Promise<string[]>) {
    const seen = await Promise.all(
      langs.map(async (lang) => {
        const page = await openState(h, state, 'dark', lang, { viewport: { width: widths[0], height: 640 } });
        await page.locator(ready).first().waitFor();
        const faults: string[] = [];
        for (const width of widths) {
          await page.setViewportSize({ width, height: 640 });
          await settled(page);
          faults.push(...(await measure(page)).map((f) => `${lang} ${width}: ${f}`));
        }
        return faults;
      }),
    );
    return seen.flat();
  }

  it.each(['general', 'voice', 'audio', 'key'])('keeps every label of the %s section inside its segment', async (id) => {
    expect(await acrossWidths({ id, view: 'main', setup: section(id) }, '.ligne > .seg', segmentFaults)).toEqual([]);
  });

  it.each([
    ['the first step', onboarding('postponed', { languages: null, recentLanguages: ['es'] })],
    ['the last step, the others done', onboarding('unfinished', {}, { devices: { virtualMic: { status: 'ready', renderDevice: 'c', isDefaultMicrophone: false } } })],
  ])('draws the step list of the guide whole on %s', async (id, setup) => {
    expect(await acrossWidths({ id, view: 'main', setup }, '.onb-steps', stepListFaults)).toEqual([]);
  });

  it.each(pageStates.filter((s) => /^(frame-)?onboarding/.test(s.id)).map((s) => [s.id, s] as const))('never scrolls the guide sideways: %s', async (_, state) => {
    expect(await acrossWidths(state, '.onb', sidewaysFaults)).toEqual([]);
  });

  it.each(['dark', 'light'] as const)('draws the stop button of the live strip as a secondary one in the %s theme', async (theme) => {
    const state: PageState = { id: 'live', view: 'main', setup: section('audio', settingsSnapshot({}, { mode: 'speak', translationEnabled: true })) };
    const page = await openState(h, state, theme, 'fr');
    await page.locator('.reg-direct button').waitFor();
    await settled(page);
    const got = await liveStop(page);
    expect(got.drawn).toEqual(got.secondary);
    expect(got.inside).toBe(true);
  });

  it.each(pageStates.filter((s) => s.view === 'bubble').map((s) => [s.id, s] as const))('shows every text the bubble cuts whole on hover and in its name: %s', async (_, state) => {
    const seen = await Promise.all(
      langs.map(async (lang) => {
        const page = await openState(h, state, 'dark', lang);
        await settled(page);
        const faults: string[] = [];
        for (const c of await cutTexts(page)) {
          const name = await accessibleName(page, c.i);
          if (!c.title.includes(c.whole)) faults.push(`${lang}: "${c.whole}" cut, titled "${c.title}"`);
          if (!name.includes(c.whole)) faults.push(`${lang}: "${c.whole}" cut, named "${name}"`);
        }
        return faults;
      }),
    );
    expect(seen.flat()).toEqual([]);
  });
});
