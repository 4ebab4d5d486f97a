// What the pages cost while a call is translated, in Debian's Chromium: paints and their area,
// main-thread time and frame requests per second with levels at the bridge's rate, and the heap,
// DOM nodes and listeners over many turns. Run by hand: npm run bench:pages (after a build).
import { afterAll, beforeAll, describe, it } from 'vitest';
import type { CDPSession, Page } from 'playwright-core';
import { findChromium, Harness } from '../test/browser/harness';
import { footprint, openCall, playTurns, startLevels } from '../test/browser/call';

const chromiumPath = findChromium();

interface Costs {
  paintsPerSecond: number;
  paintedPixelsPerSecond: number;
  taskMsPerSecond: number;
  scriptMsPerSecond: number;
  styleMsPerSecond: number;
  frameRequestsPerSecond: number;
}

interface TraceEvent {
  name: string;
  ph: string;
  dur?: number;
  args?: { data?: { clip?: number[]; layerId?: number } };
}

/** Paint events of a trace, with the area each one painted (its clip quad). */
function paintsOf(events: TraceEvent[]) {
  let paints = 0;
  let pixels = 0;
  for (const e of events) {
    if (e.name !== 'Paint') continue;
    paints += 1;
    const q = e.args?.data?.clip;
    if (q && q.length === 8) pixels += Math.abs((q[2] - q[0]) * (q[5] - q[1]));
  }
  return { paints, pixels };
}

/** The trace's events that took the most time, in milliseconds. */
function heaviest(events: TraceEvent[], n = 8): string {
  const total = new Map<string, number>();
  for (const e of events) if (e.ph === 'X' && e.dur) total.set(e.name, (total.get(e.name) ?? 0) + e.dur / 1000);
  return [...total].sort((a, b) => b[1] - a[1]).slice(0, n).map(([k, v]) => `${k} ${Math.round(v)}`).join(', ');
}

async function metrics(cdp: CDPSession): Promise<Record<string, number>> {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return Object.fromEntries(metrics.map((m) => [m.name, m.value]));
}

/** Watches the page for `seconds` of real time. */
async function costs(page: Page, seconds: number): Promise<Costs> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  await page.evaluate(() => {
    const w = window as unknown as { __asked: number };
    w.__asked = 0;
    const real = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (cb) => {
      w.__asked += 1;
      return real(cb);
    };
  });
  await page.waitForTimeout(500);
  const events: TraceEvent[] = [];
  cdp.on('Tracing.dataCollected', (e) => events.push(...(e.value as unknown as TraceEvent[])));
  const traced = new Promise<void>((done) => cdp.once('Tracing.tracingComplete', () => done()));
  await cdp.send('Tracing.start', { categories: 'devtools.timeline,disabled-by-default-devtools.timeline,toplevel', transferMode: 'ReportEvents' });
  const before = await metrics(cdp);
  const askedBefore = await page.evaluate(() => (window as unknown as { __asked: number }).__asked);
  await page.waitForTimeout(seconds * 1000);
  const after = await metrics(cdp);
  const asked = (await page.evaluate(() => (window as unknown as { __asked: number }).__asked)) - askedBefore;
  const span = after.Timestamp - before.Timestamp;
  await cdp.send('Tracing.end');
  await traced;
  await cdp.detach();
  const { paints, pixels } = paintsOf(events);
  if (process.env.QUOREL_BENCH_TRACE) console.log(`heaviest over ${seconds} s: ${heaviest(events)}`);
  const perSecond = (name: string) => Math.round(((after[name] - before[name]) / span) * 1000 * 10) / 10;
  return {
    paintsPerSecond: Math.round(paints / span),
    paintedPixelsPerSecond: Math.round(pixels / span),
    taskMsPerSecond: perSecond('TaskDuration'),
    scriptMsPerSecond: perSecond('ScriptDuration'),
    styleMsPerSecond: perSecond('RecalcStyleDuration'),
    frameRequestsPerSecond: Math.round(asked / span),
  };
}

describe.skipIf(!chromiumPath)('what the pages cost', () => {
  const h = new Harness();
  beforeAll(() => h.start(chromiumPath!));
  afterAll(() => h.stop());

  const open = (bubble: boolean) => openCall(h, bubble);

  it.each([
    ['main window, live call, no levels', false, false, false],
    ['main window, both directions fed', false, true, false],
    ['main window hidden, both directions fed', false, true, true],
    ['bubble, live call, no levels', true, false, false],
    ['bubble, both directions fed', true, true, false],
  ])('%s', async (name, bubble, fed, hidden) => {
    const page = await open(bubble);
    if (hidden) {
      // Headless Chromium never hides a page; the page hears what a minimised window tells it.
      await page.evaluate(() => {
        Object.defineProperty(document, 'visibilityState', { get: () => 'hidden' });
        document.dispatchEvent(new Event('visibilitychange'));
      });
    }
    if (fed) await startLevels(page);
    const c = await costs(page, 4);
    console.log(`${name}: ${JSON.stringify(c)}`);
    await h.closePages();
  });

  it.each([false, true])('over many turns (bubble %s)', async (bubble) => {
    const page = await open(bubble);
    await playTurns(page, 1);
    const first = await footprint(page);
    for (let i = 0; i < 10; i++) await playTurns(page, 50);
    const later = await footprint(page);
    console.log(`${bubble ? 'bubble' : 'main window'} after 1 turn ${JSON.stringify(first)}, after 501 turns ${JSON.stringify(later)}`);
    await h.closePages();
  });
});
