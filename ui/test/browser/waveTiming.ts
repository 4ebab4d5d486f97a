import type { Page } from 'playwright-core';

/**
 * Feeds the outbound direction every 50 ms for 1.5 s and times each frame callback (the wave's
 * drawing); gives the median and 95th percentile in milliseconds.
 */
export async function waveFrameTimes(page: Page, level: number): Promise<{ median: number; p95: number; frames: number }> {
  const ms = await page.evaluate(
    (level) =>
      new Promise<number[]>((done) => {
        const times: number[] = [];
        const real = window.requestAnimationFrame.bind(window);
        window.requestAnimationFrame = (cb) =>
          real((t) => {
            const start = performance.now();
            cb(t);
            times.push(performance.now() - start);
          });
        const batch = { firstSeq: 1, captured: [level], sent: [level], played: [level], gap: [false] };
        const fake = (window as unknown as { __fake: { emit(event: string, payload: unknown): void } }).__fake;
        const timer = setInterval(() => fake.emit('engine:envelope', { direction: 'outbound', batch }), 50);
        setTimeout(() => {
          clearInterval(timer);
          done(times);
        }, 1500);
      }),
    level,
  );
  ms.sort((a, b) => a - b);
  return { median: ms[Math.floor(ms.length / 2)] ?? NaN, p95: ms[Math.floor(ms.length * 0.95)] ?? NaN, frames: ms.length };
}
