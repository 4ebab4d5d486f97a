import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { footprint, openCall, playTurns } from './call';
import { findChromium, Harness } from './harness';

const chromiumPath = findChromium();

type Fake = { listenerCount(event: string): number };

describe.skipIf(!chromiumPath)('a long call in Chromium', () => {
  const h = new Harness();
  beforeAll(() => h.start(chromiumPath!));
  afterAll(() => h.stop());
  afterEach(async () => expect(await h.closePages()).toEqual([]));

  const open = (bubble: boolean) => openCall(h, bubble);
  const held = async (page: Page) => {
    const { nodes, listeners, documents } = await footprint(page);
    const page_ = await page.evaluate(() => {
      const fake = (window as unknown as { __fake: Fake }).__fake;
      return {
        canvases: document.querySelectorAll('canvas').length,
        subscriptions: ['engine:event', 'engine:levels', 'engine:envelope'].map((e) => fake.listenerCount(e)),
        animations: document.getAnimations().length,
      };
    });
    return { nodes, listeners, documents, ...page_ };
  };

  it.each([false, true])('holds as much after many turns as after one (bubble %s)', async (bubble) => {
    const page = await open(bubble);
    await playTurns(page, 1);
    const first = await held(page);
    expect(first.canvases).toBeGreaterThan(0);
    await playTurns(page, 200);
    expect(await held(page)).toEqual(first);
  });

  it.each([false, true])('runs its endless animations on transform and opacity only (bubble %s)', async (bubble) => {
    const page = await open(bubble);
    const animated = await page.evaluate(() =>
      document.getAnimations().flatMap((a) => {
        const effect = a.effect as KeyframeEffect;
        if (effect.getTiming().iterations !== Infinity) return [];
        const props = effect.getKeyframes().flatMap((k) => Object.keys(k).filter((p) => !['offset', 'computedOffset', 'easing', 'composite'].includes(p)));
        return [...new Set(props)];
      }),
    );
    // The live dot pulses; a repainted property would redraw the window on every frame.
    expect(animated.length).toBeGreaterThan(0);
    expect(animated.filter((p) => p !== 'transform' && p !== 'opacity')).toEqual([]);
  });

  it.each([false, true])('moves the live dot 20 times a second, easing out (bubble %s)', async (bubble) => {
    const page = await open(bubble);
    // The dot's ring read at every 5 ms of one cycle, its clock set by hand.
    const ring = await page.evaluate(() => {
      const pulse = document.getAnimations().find((a) => {
        const effect = a.effect as KeyframeEffect;
        return effect.pseudoElement === '::before' && (effect.target as Element).classList.contains('dot');
      })!;
      pulse.pause();
      const dot = (pulse.effect as KeyframeEffect).target as Element;
      const seen: { opacity: number; transform: string }[] = [];
      for (let t = 0; t < 1600; t += 5) {
        pulse.currentTime = t;
        const style = getComputedStyle(dot, '::before');
        seen.push({ opacity: Number(style.opacity), transform: style.transform });
      }
      return seen;
    });
    const changes = ring.filter((r, i) => i > 0 && (r.opacity !== ring[i - 1].opacity || r.transform !== ring[i - 1].transform));
    expect(changes.length).toBeLessThanOrEqual(32);
    expect(changes.length).toBeGreaterThanOrEqual(24);
    const opacity = ring.map((r) => r.opacity);
    expect(opacity[0]).toBe(1);
    expect(opacity.every((o, i) => i === 0 || o <= opacity[i - 1])).toBe(true);
    // Easing out: two thirds of the fade are done at half the cycle.
    expect(opacity[ring.length / 2]).toBeLessThan(0.35);
  });
});
