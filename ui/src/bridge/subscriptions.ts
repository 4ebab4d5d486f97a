import { invoke, listen, type Unlisten } from './native';

/**
 * Starts a subscription that may answer after its owner has gone: the late unsubscribe runs at
 * once. A failed subscription is ignored. The returned stop works once.
 */
export interface SubscriptionHooks {
  /** The subscription stands (and was not stopped meanwhile). */
  onReady?: () => void;
  /** The subscription failed (and was not stopped meanwhile). */
  onFailure?: (error: unknown) => void;
}

export function lateUnlisten(subscribe: () => Promise<Unlisten>, hooks: SubscriptionHooks = {}): () => void {
  let stopped = false;
  let unlisten: Unlisten | undefined;
  let pending: Promise<Unlisten>;
  try {
    pending = subscribe();
  } catch (e) {
    pending = Promise.reject(e);
  }
  pending.then(
    (u) => {
      if (stopped) {
        u();
      } else {
        unlisten = u;
        hooks.onReady?.();
      }
    },
    (e) => {
      if (!stopped) hooks.onFailure?.(e);
    },
  );
  return () => {
    if (stopped) return;
    stopped = true;
    const u = unlisten;
    unlisten = undefined;
    u?.();
  };
}

/** Listens to a window event with the late-unsubscribe rule. */
export function listenEvent<T>(event: string, handler: (payload: T) => void, hooks?: SubscriptionHooks): () => void {
  let live = true;
  const stop = lateUnlisten(
    () =>
      listen<T>(event, (payload) => {
        if (live) handler(payload);
      }),
    hooks,
  );
  return () => {
    live = false;
    stop();
  };
}

export interface Peaks {
  inputPeak: number | null;
  outputPeak: number | null;
}

export interface LevelPayload {
  outbound: Peaks;
  inbound: Peaks;
}

export type Direction = 'outbound' | 'inbound';

export interface ActivityBatch {
  firstSeq: number;
  captured: number[];
  sent: number[];
  played: number[];
  gap: boolean[];
}

export interface EnvelopePayload {
  direction: Direction;
  batch: ActivityBatch;
}

const levelsSubscribed = (subscribed: boolean) => invoke('set_levels_subscribed', { subscribed }).catch(() => {});

let levelSubscribers = 0;

/** One counter per page: the native side hears only the first subscribe and the last unsubscribe. */
export function subscribeLevels(handler: (levels: LevelPayload) => void): () => void {
  const stopListening = listenEvent<LevelPayload>('engine:levels', handler);
  levelSubscribers += 1;
  if (levelSubscribers === 1) void levelsSubscribed(true);
  let done = false;
  return () => {
    if (done) return;
    done = true;
    stopListening();
    levelSubscribers -= 1;
    if (levelSubscribers === 0) void levelsSubscribed(false);
  };
}

/** 0 at or below -60 dBFS (null, non-finite and non-positive peaks are silence), 255 at full scale. */
export function levelByte(peak: number | null | undefined): number {
  if (typeof peak !== 'number' || !(peak > 0)) return 0;
  const d = 20 * Math.log10(Math.min(1, peak));
  if (d <= -60) return 0;
  return Math.round(((d + 60) / 60) * 255);
}

const slotMs = 20;

/** Made-up 20 ms slots from level payloads, for a direction that has no envelope yet. */
export class LevelFrameSynth {
  private next: number | null = null;

  frame(levels: LevelPayload, nowMs: number): Record<Direction, ActivityBatch> {
    const n = Math.floor(nowMs / slotMs);
    const r = this.next === null || n < this.next ? n : Math.max(this.next, n - 2);
    const k = Math.max(1, n - r + 1);
    this.next = r + k;
    const batch = (p: Peaks): ActivityBatch => {
      const input = levelByte(p?.inputPeak);
      const output = levelByte(p?.outputPeak);
      return {
        firstSeq: r,
        captured: Array(k).fill(input),
        sent: Array(k).fill(input),
        played: Array(k).fill(output),
        gap: Array(k).fill(false),
      };
    };
    return { outbound: batch(levels.outbound), inbound: batch(levels.inbound) };
  }
}

export type ActivityCallback = (direction: Direction, batch: ActivityBatch, first: boolean) => void;

/** Real envelope batches per direction; made-up ones from the levels until a direction has real ones. */
export function subscribeActivity(callback: ActivityCallback, now: () => number = Date.now): () => void {
  const seen = new Set<Direction>();
  const synth = new LevelFrameSynth();
  let stopped = false;
  const stopEnvelope = listenEvent<EnvelopePayload>('engine:envelope', (p) => {
    if (stopped) return;
    const first = !seen.has(p.direction);
    seen.add(p.direction);
    callback(p.direction, p.batch, first);
  });
  const stopLevels = subscribeLevels((levels) => {
    if (stopped) return;
    const frame = synth.frame(levels, now());
    for (const d of ['outbound', 'inbound'] as const) {
      if (!seen.has(d)) callback(d, frame[d], false);
    }
  });
  return () => {
    if (stopped) return;
    stopped = true;
    stopEnvelope();
    stopLevels();
  };
}
