import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ActivityBatch, ActivityCallback, Direction } from '../../src/bridge/subscriptions';
import { LevelSmoother, meterLevel, recentLevel } from '../../src/status/level';
import { explainsError, startFacts, startView, untranslatedView, type Assembly, type StartFacts, type StartView } from '../../src/status/view';
import { startWave, type WaveContext } from '../../src/status/wave';
import type { Snapshot } from '../../src/stores/types';
import { media, visibility } from '../jsdomFakes';

const facts = (over: Partial<StartFacts> = {}): StartFacts => ({
  translationEnabled: true,
  apiKeyPresent: true,
  hasLanguages: true,
  appCaptureSupported: true,
  outbound: { state: { name: 'streaming' }, connection: { quality: 'good' } },
  inbound: { state: { name: 'streaming' }, connection: { quality: 'good' } },
  ...over,
});
const call: Assembly = { voice: 'Kore', listen: { app: 'C:\\Apps\\Call.exe' } };
const callNoApp: Assembly = { voice: 'Kore', listen: { app: null } };
const listen: Assembly = { voice: null, listen: { app: null } };
const speak: Assembly = { voice: 'Kore', listen: null };
const dir = (name: string, more: Record<string, unknown> = {}) => ({ state: { name }, ...more });

describe('start view', () => {
  it.each<[string, Assembly, Partial<StartFacts>, StartView]>([
    ['off without a key, even without languages', call, { translationEnabled: false, apiKeyPresent: false, hasLanguages: false }, { kind: 'impossible', cause: 'noKey', on: false }],
    ['off without languages', call, { translationEnabled: false, hasLanguages: false }, { kind: 'needsLanguages' }],
    ['off and ready', call, { translationEnabled: false }, { kind: 'off', notes: [] }],
    ['off, call without an app', callNoApp, { translationEnabled: false }, { kind: 'off', notes: ['listenWaitsForApp'] }],
    ['off, listen without an app', listen, { translationEnabled: false }, { kind: 'needsApp' }],
    ['listen without app capture', listen, { appCaptureSupported: false }, { kind: 'unsupported' }],
    ['call without app capture', call, { appCaptureSupported: false }, { kind: 'live', connection: 'ok', retry: null, notes: ['listenUnsupported'] }],
    ['on, call without an app', callNoApp, {}, { kind: 'live', connection: 'ok', retry: null, notes: ['listenWaitsForApp'] }],
    ['on, listen alone without an app', listen, {}, { kind: 'live', connection: 'connecting', retry: null, notes: [] }],
    [
      'weak overloaded voice, connecting listen',
      call,
      { outbound: dir('streaming', { connection: { quality: 'weak', cause: 'overloaded' } }), inbound: dir('connecting') },
      { kind: 'live', connection: 'overloaded', retry: null, notes: [] },
    ],
    ['weak without a cause is slow', speak, { outbound: dir('streaming', { connection: { quality: 'weak', cause: 'other' } }) }, { kind: 'live', connection: 'slow', retry: null, notes: [] }],
    [
      'original voice outranks every connection',
      call,
      { outbound: dir('connecting', { output: 'original' }), inbound: dir('streaming', { connection: { quality: 'weak', cause: 'overloaded' } }) },
      { kind: 'live', connection: 'original', retry: null, notes: [] },
    ],
    [
      'retry taken from the voice first',
      call,
      { outbound: dir('backoff', { lastError: 'protocol' }), inbound: dir('backoff', { lastError: 'network' }) },
      { kind: 'live', connection: 'connecting', retry: 'google', notes: [] },
    ],
    ['backoff with another error has no retry', speak, { outbound: dir('backoff', { lastError: 'internal' }) }, { kind: 'live', connection: 'connecting', retry: null, notes: [] }],
    ['unavailable connection', call, { inbound: dir('streaming', { connection: { quality: 'unavailable', cause: 'region_unsupported' } }) }, { kind: 'impossible', cause: 'region', on: true }],
    ['unavailable with an unknown cause', speak, { outbound: dir('off', { connection: { quality: 'unavailable', cause: 'toString' } }) }, { kind: 'impossible', cause: 'service', on: true }],
    ['voice impossible before listen', call, { outbound: { state: { name: 'blocked', blockCause: 'budget' } }, inbound: { state: { name: 'blocked', blockCause: 'quota' } } }, { kind: 'impossible', cause: 'budget', on: true }],
    ['blocked without a cause', speak, { outbound: dir('blocked') }, { kind: 'impossible', cause: 'settings', on: true }],
  ])('%s', (_, assembly, over, view) => {
    expect(startView(assembly, facts(over))).toEqual(view);
  });

  it.each<[StartView, string, boolean]>([
    [{ kind: 'live', connection: 'connecting', retry: 'google', notes: [] }, 'protocol', true],
    [{ kind: 'live', connection: 'connecting', retry: 'google', notes: [] }, 'network', false],
    [{ kind: 'live', connection: 'ok', retry: null, notes: [] }, 'network', false],
    [{ kind: 'impossible', cause: 'budget', on: true }, 'budget_reached', true],
    [{ kind: 'impossible', cause: 'service', on: true }, 'protocol', true],
    [{ kind: 'impossible', cause: 'model', on: true }, 'configuration_rejected', true],
    [{ kind: 'impossible', cause: 'key', on: true }, 'api_key_missing', false],
    [{ kind: 'off', notes: [] }, 'network', false],
  ])('explainsError %j %s is %s', (view, code, result) => {
    expect(explainsError(view, code)).toBe(result);
  });

  it('reads its facts from the snapshot', () => {
    const s = { translationEnabled: false, apiKeyPresent: true, settings: { languages: null }, devices: { appCaptureSupported: true } } as unknown as Snapshot;
    expect(startFacts(s)).toMatchObject({ translationEnabled: false, apiKeyPresent: true, hasLanguages: false, appCaptureSupported: true });
  });
});

describe('untranslated view', () => {
  const snap = (over: Record<string, unknown>, languages: unknown = { mine: 'en', theirs: 'fr' }) =>
    ({ translationEnabled: true, settings: { languages }, assembly: call, outbound: {}, inbound: {}, ...over }) as unknown as Snapshot;
  it.each<[string, Snapshot, unknown]>([
    ['outbound only', snap({ outbound: { untranslated: true } }), { ways: [{ direction: 'outbound', language: 'fr' }], swapped: null }],
    [
      'both ways',
      snap({ outbound: { untranslated: true }, inbound: { untranslated: true } }),
      { ways: [{ direction: 'outbound', language: 'fr' }, { direction: 'inbound', language: 'en' }], swapped: { mine: 'fr', theirs: 'en' } },
    ],
    ['listen without an app suggests the swap', snap({ assembly: listen, inbound: { untranslated: true } }), { ways: [{ direction: 'inbound', language: 'en' }], swapped: { mine: 'fr', theirs: 'en' } }],
    ['same language both sides', snap({ outbound: { untranslated: true } }, { mine: 'fr', theirs: 'fr' }), null],
    ['translation off', snap({ translationEnabled: false, outbound: { untranslated: true } }), null],
    ['nothing untranslated', snap({}), null],
  ])('%s', (_, s, view) => {
    expect(untranslatedView(s)).toEqual(view);
  });
});

describe('levels', () => {
  it.each([
    [0, 0],
    [-3, 0],
    [100, 0.029],
    [128, 0.155],
    [170, 0.374],
    [200, 0.596],
    [230, 0.858],
    [255, 1],
    [400, 1],
  ])('meterLevel(%d) is %d', (b, level) => {
    expect(meterLevel(b)).toBeCloseTo(level, 3);
  });

  it('takes the largest of the last three bytes', () => {
    expect(recentLevel([255, 0, 100, 0])).toBeCloseTo(0.029, 3);
    expect(recentLevel([])).toBe(0);
  });

  it('rises fast, falls slowly and lands on zero', () => {
    const s = new LevelSmoother();
    s.target = 1;
    s.advance(32);
    expect(s.value).toBeCloseTo(1 - Math.exp(-1), 5);
    s.target = 0;
    s.advance(190);
    expect(s.value).toBeCloseTo((1 - Math.exp(-1)) * Math.exp(-1), 5);
    s.advance(-50);
    expect(s.value).toBeCloseTo((1 - Math.exp(-1)) * Math.exp(-1), 5);
    s.advance(1000);
    expect(s.value).toBe(0);
  });
});

describe('activity wave', () => {
  const batch = (captured: number, played: number): ActivityBatch => ({ firstSeq: 0, captured: [captured], sent: [captured], played: [played], gap: [false] });
  let frames: Map<number, FrameRequestCallback>;
  let nextFrame: number;
  beforeEach(() => {
    vi.useFakeTimers();
    frames = new Map();
    nextFrame = 1;
    window.requestAnimationFrame = (cb) => {
      frames.set(nextFrame, cb);
      return nextFrame++;
    };
    window.cancelAnimationFrame = (id) => void frames.delete(id);
  });
  afterEach(() => vi.useRealTimers());

  /** Runs 16 ms frames for the given time; returns the time of the last frame that asked for another. */
  const run = (ms: number) => {
    let lastAsked = -1;
    for (let t = 0; t < ms; t += 16) {
      vi.advanceTimersByTime(16);
      const due = [...frames.values()];
      frames.clear();
      for (const cb of due) cb(Date.now());
      if (frames.size > 0) lastAsked = t;
    }
    return lastAsked;
  };

  function wave(directions: Direction[]) {
    const calls: string[] = [];
    const strokes: unknown[] = [];
    const ctx = new Proxy({} as Record<string, unknown>, {
      get: (target, key: string) => {
        if (key in target) return target[key];
        if (key === 'createLinearGradient') return () => ({ addColorStop: (_: number, c: string) => calls.push(`stop ${c}`) });
        return () => calls.push(key);
      },
      set: (target, key: string, value) => {
        target[key] = value;
        if (key === 'strokeStyle') strokes.push(value);
        return true;
      },
    }) as unknown as WaveContext;
    let feed: ActivityCallback = () => {};
    const canvas = document.createElement('canvas');
    document.body.append(canvas);
    canvas.getBoundingClientRect = () => ({ width: 200, height: 40 }) as DOMRect;
    const stop = startWave(directions, {
      canvas,
      context: ctx,
      subscribe: (cb) => {
        feed = cb;
        return () => (feed = () => {});
      },
    });
    return { calls, strokes, feed: (d: Direction, b: ActivityBatch) => feed(d, b, false), stop, canvas };
  }

  it('falls to rest about a second after its silence timer and stops asking for frames', () => {
    const w = wave(['outbound']);
    run(32);
    w.feed('outbound', batch(255, 255));
    // The 300 ms timer, then the fall from full, which takes about 0.9 s.
    const last = run(3000);
    expect(last).toBeGreaterThan(300 + 700);
    expect(last).toBeLessThan(300 + 1100);
    expect(frames.size).toBe(0);
    w.stop();
  });

  it('one timer for the wave: another direction neither feeds it nor keeps it awake', () => {
    const w = wave(['inbound']);
    run(32);
    w.calls.length = 0;
    w.feed('outbound', batch(255, 255));
    expect(frames.size).toBe(0);
    w.feed('inbound', batch(255, 0));
    const last = run(2000);
    for (let t = 0; t < 600; t += 100) {
      w.feed('outbound', batch(255, 255));
      vi.advanceTimersByTime(100);
    }
    expect(last).toBeLessThan(1500);
    expect(frames.size).toBe(0);
  });

  it('under reduced motion draws one still frame per feed or silence and never loops', () => {
    media.set('(prefers-reduced-motion: reduce)', true);
    const w = wave(['outbound']);
    const clears = () => w.calls.filter((c) => c === 'clearRect').length;
    expect(clears()).toBe(1);
    w.feed('outbound', batch(200, 200));
    w.feed('outbound', batch(200, 200));
    expect(clears()).toBe(3);
    vi.advanceTimersByTime(300);
    expect(clears()).toBe(4);
    expect(frames.size).toBe(0);
    expect(w.canvas.width).toBe(200);
  });

  it.each([false, true])('hidden, asks for no frame and draws nothing; shown, draws the sound it was fed (reduced motion %s)', (reduce) => {
    media.set('(prefers-reduced-motion: reduce)', reduce);
    const w = wave(['outbound']);
    w.feed('outbound', batch(255, 255));
    run(48);
    visibility.set(true);
    expect(frames.size).toBe(0);
    w.calls.length = 0;
    w.strokes.length = 0;
    w.feed('outbound', batch(255, 255));
    run(200);
    w.feed('outbound', batch(255, 255));
    window.dispatchEvent(new Event('resize'));
    document.documentElement.classList.add('light');
    expect(frames.size).toBe(0);
    expect(w.calls).toEqual([]);

    visibility.set(false);
    run(reduce ? 0 : 32);
    // The sound's gradient shows it drew the fed level, not a resting line.
    expect(w.calls).toContain('clearRect');
    expect(w.calls).toContain('stop #60cdff');
    expect(frames.size).toBe(reduce ? 0 : 1);
    w.stop();
    document.documentElement.classList.remove('light');
  });

  it('a stopped wave leaves no watcher behind', () => {
    const spies = [document, window].map((target) => [vi.spyOn(target, 'addEventListener'), vi.spyOn(target, 'removeEventListener')]);
    const w = wave(['outbound', 'inbound']);
    w.stop();
    for (const [added, removed] of spies) {
      expect(added.mock.calls.length).toBeGreaterThan(0);
      expect(removed.mock.calls).toEqual(added.mock.calls);
    }
    vi.restoreAllMocks();
  });

  it('reads the palette again when the theme class changes', async () => {
    media.set('(prefers-reduced-motion: reduce)', true);
    const w = wave(['outbound']);
    w.feed('outbound', batch(0, 255));
    expect(w.calls).toContain('stop #60cdff');
    w.canvas.style.setProperty('--wave-parle-core', '#123456');
    document.documentElement.classList.add('light');
    await Promise.resolve();
    expect(w.calls).toContain('stop #123456');
    w.stop();
    document.documentElement.classList.remove('light');
  });
});
