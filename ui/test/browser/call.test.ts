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
});
