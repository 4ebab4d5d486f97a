import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { findChromium, Harness, stillClock } from './harness';
import { waveFrameTimes } from './waveTiming';
import { snapshot } from './states';

const chromiumPath = findChromium();
const live = { state: { name: 'streaming' }, connection: { quality: 'normal', cause: null }, lastError: null };
const liveSnapshot = snapshot(
  { callScope: 'both', bubbleStyle: 'full', speakOutput: { kind: 'device' } },
  { translationEnabled: true, devices: { appCaptureSupported: true }, assembly: { voice: 'Kore', listen: { app: 'C:\\Apps\\Call.exe' } }, outbound: live, inbound: live },
);

type Fake = { callsOf(name: string): unknown[]; emit(event: string, payload: unknown): void };

describe.skipIf(!chromiumPath)('bubble in Chromium', () => {
  const h = new Harness();
  beforeAll(() => h.start(chromiumPath!));
  afterAll(() => h.stop());
  afterEach(async () => expect(await h.closePages()).toEqual([]));

  const open = async (room: unknown, reducedMotion: 'reduce' | 'no-preference' = 'no-preference') => {
    const page = await h.open({
      query: '?view=bubble',
      setup: { label: 'bubble', answers: { get_snapshot: liveSnapshot, bubble_room: room } },
      viewport: { width: 900, height: 600 },
      reducedMotion,
    });
    await page.waitForSelector('.bulle .etat-b');
    return page;
  };
  const fits = (page: Page) => page.evaluate(() => (window as unknown as { __fake: Fake }).__fake.callsOf('fit_bubble'));

  it('fits the window to the stack once per size, and lifts it while the panel is above', async () => {
    const page = await open({ above: 500, below: 10 });
    await page.evaluate(() => {
      const stack = document.querySelector<HTMLElement>('.bulle-pile')!;
      stack.style.width = '300.4px';
      stack.style.height = '44.2px';
    });
    await page.waitForFunction(() => document.querySelector('.bulle-pile')!.getBoundingClientRect().width > 300);
    await page.evaluate(() => new Promise(requestAnimationFrame));
    expect((await fits(page)).at(-1)).toEqual({ width: 321, height: 65, lift: 0 });
    const count = (await fits(page)).length;
    await page.evaluate(() => document.querySelector<HTMLElement>('.bulle-pile')!.style.setProperty('width', '300.4px'));
    await page.evaluate(() => new Promise(requestAnimationFrame));
    expect(await fits(page)).toHaveLength(count);

    await page.locator('.lb[data-lang-side="theirs"]').click();
    await page.locator('.bulle-panneau.above').waitFor();
    expect(await page.locator('.bulle-page.haut .bulle-pile.haut').count()).toBe(1);
    await page.evaluate(() => {
      const stack = document.querySelector<HTMLElement>('.bulle-pile')!;
      stack.style.width = '300px';
      stack.style.height = '250px';
    });
    await page.waitForFunction(() => document.querySelector('.bulle-pile')!.getBoundingClientRect().height === 250);
    await page.evaluate(() => new Promise(requestAnimationFrame));
    expect((await fits(page)).at(-1)).toEqual({ width: 320, height: 270, lift: 206 });
  });

  /** Counts the wave's frame requests and the canvas pixels that differ from its rest frame. */
  const watch = (page: Page) =>
    page.evaluate(() => {
      const w = window as unknown as { __asked: number; requestAnimationFrame: typeof requestAnimationFrame };
      w.__asked = 0;
      const real = window.requestAnimationFrame.bind(window);
      w.requestAnimationFrame = (cb) => {
        w.__asked += 1;
        return real(cb);
      };
    });
  const asked = (page: Page) => page.evaluate(() => (window as unknown as { __asked: number }).__asked);
  const feed = (page: Page) =>
    page.evaluate(() => {
      const batch = { firstSeq: 1, captured: [255, 255, 255], sent: [255, 255, 255], played: [255, 255, 255], gap: [false, false, false] };
      (window as unknown as { __fake: Fake }).__fake.emit('engine:envelope', { direction: 'outbound', batch });
    });
  const lit = (page: Page) =>
    page.evaluate(() => {
      const c = document.querySelector<HTMLCanvasElement>('canvas.bulle-onde')!;
      const d = c.getContext('2d')!.getImageData(0, 0, c.width, c.height).data;
      const mid = Math.floor(c.height / 2);
      let n = 0;
      for (let y = 0; y < c.height; y++) {
        if (Math.abs(y - mid) <= 1) continue;
        for (let x = 0; x < c.width; x++) if (d[(y * c.width + x) * 4 + 3] > 40) n++;
      }
      return n;
    });

  it('rests within about a second after its silence timer, in virtual time', async () => {
    const page = await open(null);
    await stillClock(page);
    await watch(page);
    await feed(page);
    await page.clock.runFor(200);
    expect(await lit(page)).toBeGreaterThan(20);
    // 300 ms of silence, then the fall from full (about 0.9 s): still moving at 1 s, at rest by 1.5 s.
    await page.clock.runFor(800);
    const at1 = await asked(page);
    await page.clock.runFor(100);
    expect(await asked(page)).toBeGreaterThan(at1);
    await page.clock.runFor(500);
    const rested = await asked(page);
    await page.clock.runFor(1000);
    expect(await asked(page)).toBe(rested);
    expect(await lit(page)).toBe(0);
  });

  it('never loops under reduced motion, yet draws the fed level', async () => {
    const page = await open(null, 'reduce');
    await stillClock(page);
    await watch(page);
    await feed(page);
    expect(await lit(page)).toBeGreaterThan(20);
    await page.clock.runFor(2000);
    expect(await asked(page)).toBe(0);
    expect(await lit(page)).toBe(0);
  });

  it('measures the draw time per frame of the bubble wave', async () => {
    const page = await open(null);
    const f = await waveFrameTimes(page, 230);
    console.log(`bubble wave draw per frame: median ${f.median.toFixed(3)} ms, p95 ${f.p95.toFixed(3)} ms over ${f.frames} frames`);
    expect(f.frames).toBeGreaterThan(0);
  });
});
