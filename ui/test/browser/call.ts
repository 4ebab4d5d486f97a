// A live call both ways as the fake bridge plays it: its snapshot, levels at the bridge's rate and
// the events of whole turns, for the tests and the cost measure of a long call.
import type { Page } from 'playwright-core';
import type { Harness } from './harness';
import { snapshot } from './states';

const live = { state: { name: 'streaming' }, connection: { quality: 'normal', cause: null }, lastError: null, output: 'translation' };
const weak = { ...live, connection: { quality: 'weak', cause: 'network' } };

const call = (outbound: object, inbound: object) =>
  snapshot(
    { callScope: 'both', bubbleStyle: 'full', speakOutput: { kind: 'device', deviceId: null }, languages: { mine: 'en-US', theirs: 'fr-FR' } },
    {
      translationEnabled: true,
      translationElapsedMs: 83_000,
      devices: { appCaptureSupported: true, render: [], virtualMic: { status: 'ready', renderDevice: 'c' } },
      assembly: { voice: { output: { kind: 'cable' } }, listen: { app: 'app1' } },
      outbound,
      inbound,
    },
  );

export const liveCall = call(live, live);
/** The same call while the user's side struggles: a turn goes through both. */
export const weakCall = call(weak, live);

interface Fake {
  emit(event: string, payload: unknown): void;
  answer(name: string, value: unknown): void;
  clearCalls(): void;
}

/** Starts level payloads every 30 ms, both directions speaking. */
export const startLevels = (page: Page) =>
  page.evaluate(() => {
    const fake = (window as unknown as { __fake: Fake }).__fake;
    let n = 0;
    window.setInterval(() => {
      n += 1;
      const peak = 0.3 + 0.25 * Math.sin(n / 5);
      fake.emit('engine:levels', { outbound: { inputPeak: peak, outputPeak: peak * 0.8 }, inbound: { inputPeak: peak * 0.6, outputPeak: peak } });
    }, 30);
  });

/**
 * Plays n turns at once, each with the engine's events of a turn on both sides, ten seconds of
 * levels and an envelope batch, the connection going weak and back; waits for the page to settle.
 */
export async function playTurns(page: Page, n: number): Promise<void> {
  await page.evaluate(
    ({ n, calls }) => {
      const fake = (window as unknown as { __fake: Fake }).__fake;
      for (let i = 0; i < n; i++) {
        for (const direction of ['outbound', 'inbound']) {
          fake.answer('get_snapshot', calls[i % 2]);
          fake.emit('engine:event', { type: 'stateChanged', data: { direction, state: { name: 'streaming' } } });
          for (let s = 0; s < 333; s++) {
            const peak = (s % 50) / 60;
            fake.emit('engine:levels', { outbound: { inputPeak: peak, outputPeak: peak }, inbound: { inputPeak: peak, outputPeak: peak } });
          }
          fake.emit('engine:envelope', { direction, batch: { firstSeq: i * 50, captured: [200, 210], sent: [200, 210], played: [180, 190], gap: [false, false] } });
          fake.emit('engine:event', { type: 'latencyMeasured', data: { direction, ms: 900 + i } });
        }
        fake.emit('engine:event', { type: 'translationElapsed', data: 83_000 + i * 10_000 });
        fake.emit('engine:event', { type: 'usageChanged', data: null });
      }
      fake.answer('get_snapshot', calls[0]);
      fake.emit('engine:event', { type: 'usageChanged', data: null });
      // The fake keeps every call for the tests; a long call is not about those.
      fake.clearCalls();
    },
    { n, calls: [liveCall, weakCall] },
  );
  await page.evaluate(() => new Promise((r) => setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(r)), 400)));
}

/** What a page holds after garbage collection. */
export async function footprint(page: Page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  await cdp.send('HeapProfiler.collectGarbage');
  const { metrics } = await cdp.send('Performance.getMetrics');
  await cdp.detach();
  const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]));
  return { heapKB: Math.round(m.JSHeapUsedSize / 1024), nodes: m.Nodes, listeners: m.JSEventListeners, documents: m.Documents };
}

/** The main window or the bubble in the live call, once its waves stand. */
export async function openCall(h: Harness, bubble: boolean): Promise<Page> {
  const page = await h.open({
    query: bubble ? '?view=bubble' : '',
    setup: { label: bubble ? 'bubble' : 'main', answers: { get_snapshot: liveCall, take_start_refusal: null, bubble_room: null } },
    viewport: bubble ? { width: 340, height: 120 } : { width: 480, height: 640 },
  });
  await page.waitForSelector(bubble ? 'canvas.bulle-onde' : '.lane.ecoute canvas');
  return page;
}
