import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { findChromium, Harness, stillClock } from './harness';
import { waveFrameTimes } from './waveTiming';
import { snapshot } from './states';

const chromiumPath = findChromium();
const live = { state: { name: 'streaming' }, connection: { quality: 'normal', cause: null }, lastError: null, output: 'translation' };
const liveCall = snapshot(
  { callScope: 'both', speakOutput: { kind: 'device', deviceId: null }, languages: { mine: 'pt-BR', theirs: 'zh-Hant' } },
  {
    translationEnabled: true,
    translationElapsedMs: 83_000,
    devices: { appCaptureSupported: true, render: [], virtualMic: { status: 'ready', renderDevice: 'c' } },
    assembly: { voice: { output: { kind: 'cable' } }, listen: { app: 'app1' } },
    outbound: live,
    inbound: live,
  },
);

type Fake = { callsOf(name: string): unknown[]; emit(event: string, payload: unknown): void };

describe.skipIf(!chromiumPath)('mode screen in Chromium', () => {
  const h = new Harness();
  beforeAll(() => h.start(chromiumPath!));
  afterAll(() => h.stop());
  afterEach(async () => expect(await h.closePages()).toEqual([]));

  const open = async (lang: 'en' | 'fr' = 'en', viewport = { width: 480, height: 640 }) => {
    const snap = structuredClone(liveCall);
    snap.settings.uiLanguage = lang;
    const page = await h.open({ setup: { answers: { get_snapshot: snap, take_start_refusal: null } }, viewport, locale: lang === 'fr' ? 'fr-FR' : 'en-US' });
    await page.waitForSelector('.lane.ecoute canvas');
    return page;
  };
  const feed = (page: Page, direction: 'outbound' | 'inbound', captured: number, played: number) =>
    page.evaluate(
      ({ direction, captured, played }) => {
        const batch = { firstSeq: 1, captured: [captured], sent: [played], played: [played], gap: [false] };
        (window as unknown as { __fake: Fake }).__fake.emit('engine:envelope', { direction, batch });
      },
      { direction, captured, played },
    );
  /** Lit pixels away from the rest line, and their mean colour. */
  const lit = (page: Page, lane: 'parle' | 'ecoute') =>
    page.evaluate((lane) => {
      const c = document.querySelector<HTMLCanvasElement>(`.lane.${lane} canvas`)!;
      const d = c.getContext('2d')!.getImageData(0, 0, c.width, c.height).data;
      const mid = Math.floor(c.height / 2);
      let n = 0;
      const sum = [0, 0, 0];
      for (let y = 0; y < c.height; y++) {
        if (Math.abs(y - mid) <= 1) continue;
        for (let x = 0; x < c.width; x++) {
          const i = (y * c.width + x) * 4;
          if (d[i + 3] <= 60) continue;
          n++;
          for (let k = 0; k < 3; k++) sum[k] += d[i + k];
        }
      }
      return { n, rgb: sum.map((v) => (n ? Math.round(v / n) : 0)) };
    }, lane);

  it.each(['en', 'fr'] as const)('lays out the live call in one column without overflow (%s)', async (lang) => {
    const page = await open(lang);
    const box = await page.evaluate(() => {
      const r = (s: string) => document.querySelector(s)!.getBoundingClientRect();
      const body = document.querySelector('.mode-body')!;
      const lanes = [...document.querySelectorAll('.lane')].map((l) => {
        const lane = l.getBoundingClientRect();
        const canvas = l.querySelector('canvas')!.getBoundingClientRect();
        const badges = l.querySelector('.lane-d')!.getBoundingClientRect();
        const label = l.querySelector('.lane-l')!.getBoundingClientRect();
        return { height: lane.height, canvas: [canvas.width, canvas.height], inside: canvas.left >= label.right && canvas.right <= badges.left && badges.right <= lane.right };
      });
      const fits = (window as unknown as { __fake: Fake }).__fake.callsOf('fit_main') as { height: number }[];
      return {
        fit: [fits.at(-1)?.height, Math.ceil(r('#mode-panel').bottom + body.scrollTop + parseFloat(getComputedStyle(body).paddingBottom))],
        overflow: body.scrollWidth - body.clientWidth,
        tabs: r('.modes').height,
        panelWidth: r('#mode-panel').width,
        direct: document.querySelector('.win.mode.direct') !== null,
        lanes,
      };
    });
    // The window is asked to be as high as the panel.
    expect(box.fit[0]).toBe(box.fit[1]);
    expect(box.overflow).toBe(0);
    expect(box.tabs).toBeLessThan(50);
    expect(box.direct).toBe(true);
    expect(box.lanes).toHaveLength(2);
    for (const lane of box.lanes) {
      expect(lane.height).toBe(46);
      expect(lane.canvas[1]).toBe(38);
      expect(lane.canvas[0]).toBeGreaterThan(120);
      expect(lane.inside).toBe(true);
    }
  });

  it('draws each lane from its own direction, in its own colours', async () => {
    const page = await open();
    await stillClock(page);
    expect([(await lit(page, 'parle')).n, (await lit(page, 'ecoute')).n]).toEqual([0, 0]);

    await feed(page, 'outbound', 0, 255);
    await page.clock.runFor(200);
    const speak = await lit(page, 'parle');
    expect(speak.n).toBeGreaterThan(200);
    expect((await lit(page, 'ecoute')).n).toBe(0);

    await feed(page, 'inbound', 0, 255);
    await page.clock.runFor(200);
    const listen = await lit(page, 'ecoute');
    expect(listen.n).toBeGreaterThan(200);
    // Sky blue for the user's voice (little red), lilac for what they hear (much red).
    expect(speak.rgb[0] / speak.rgb[2]).toBeLessThan(0.6);
    expect(listen.rgb[0] / listen.rgb[2]).toBeGreaterThan(0.7);
    // A screenshot waits for frames, which a still clock never gives.
    await page.clock.resume();
    await h.shot(page, 'mode-lanes-fed');

    // Both fall back to rest once the sound stops.
    await page.clock.runFor(2000);
    expect([(await lit(page, 'parle')).n, (await lit(page, 'ecoute')).n]).toEqual([0, 0]);
  });

  it('measures the draw time per frame of one lane wave', async () => {
    const page = await open();
    const f = await waveFrameTimes(page, 230);
    const width = await page.evaluate(() => document.querySelector('.lane.parle canvas')!.getBoundingClientRect().width);
    console.log(`lane wave (${Math.round(width)} × 38 px) draw per frame: median ${f.median.toFixed(3)} ms, p95 ${f.p95.toFixed(3)} ms over ${f.frames} frames`);
    expect(f.frames).toBeGreaterThan(0);
  });
});
