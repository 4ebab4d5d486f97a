import { getSnapshot } from '../bridge/commands';
import { listenEvent } from '../bridge/subscriptions';
import { createStore, type Store } from './store';
import type { Snapshot } from './types';

export interface EngineState {
  snapshot: Snapshot | null;
  lastError: string | null;
  appMissingDismissed: boolean;
  untranslatedDismissed: boolean;
  setError(code: string | null): void;
  dismissUntranslated(): void;
  connect(): () => void;
}

export interface EngineEvent {
  type: string;
  data?: unknown;
}

const deviceErrors = new Set(['device_not_found', 'device_lost', 'device_unavailable', 'virtual_mic_missing']);
const keyErrors = new Set(['api_key_missing', 'api_key_rejected', 'key_verification_required', 'billing_stopped', 'quota_exceeded']);
const stopErrors = new Set(['idle_stopped', 'budget_reached']);
const neverKept = new Set(['app_not_found', 'usage_invalid']);

const isDevice = (code: string | null): code is string => code !== null && deviceErrors.has(code);
const isKey = (code: string | null) => code !== null && keyErrors.has(code);
const isStop = (code: string | null) => code !== null && stopErrors.has(code);

/** A device error the snapshot still shows as the last error of a direction. */
function shownByDirection(snapshot: Snapshot | null, code: string): boolean {
  return snapshot?.outbound?.lastError === code || snapshot?.inbound?.lastError === code;
}

const sameJson = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

export function createEngineStore(read: () => Promise<Snapshot> = getSnapshot): Store<EngineState> {
  let requested = 0;
  let applied = 0;
  let refreshScheduled = false;
  let translationSwitched = false;

  const store: Store<EngineState> = createStore<EngineState>((set, get) => {
    const refreshSnapshot = () => {
      requested += 1;
      const number = requested;
      read().then(
        (answer) => {
          if (number <= applied || typeof answer !== 'object' || answer === null) return;
          applied = number;
          const old = get();
          const prev = old.snapshot;
          let elapsed = answer.translationElapsedMs;
          if (!translationSwitched && prev && prev.translationEnabled && answer.translationEnabled) {
            elapsed = Math.max(prev.translationElapsedMs, answer.translationElapsedMs);
          }
          translationSwitched = false;
          let lastError = old.lastError;
          if (isDevice(lastError) && shownByDirection(prev, lastError) && !shownByDirection(answer, lastError)) {
            lastError = null;
          }
          set({
            snapshot: { ...answer, translationElapsedMs: elapsed },
            lastError,
            appMissingDismissed: old.appMissingDismissed && answer.inbound?.appMissing === true,
            untranslatedDismissed:
              old.untranslatedDismissed && (answer.inbound?.untranslated === true || answer.outbound?.untranslated === true),
          });
        },
        () => {},
      );
    };

    const scheduleRefresh = () => {
      if (refreshScheduled) return;
      refreshScheduled = true;
      queueMicrotask(() => {
        refreshScheduled = false;
        refreshSnapshot();
      });
    };

    const onEvent = ({ type, data }: EngineEvent) => {
      const s = get();
      switch (type) {
        case 'error': {
          const code = (data as { code?: unknown } | null)?.code;
          if (typeof code === 'string' && !neverKept.has(code)) set({ lastError: code });
          break;
        }
        case 'translationEnabledChanged':
          translationSwitched = true;
          set({
            appMissingDismissed: false,
            untranslatedDismissed: false,
            ...(data === true && isStop(s.lastError) ? { lastError: null } : {}),
          });
          break;
        case 'apiKeyPresenceChanged':
          if (data === true && isKey(s.lastError)) set({ lastError: null });
          break;
        case 'keyInUseChanged':
          if (isKey(s.lastError)) set({ lastError: null });
          break;
        case 'settingsChanged': {
          const snap = s.snapshot;
          const next = (data ?? {}) as Record<string, unknown>;
          if (
            snap &&
            !snap.translationEnabled &&
            snap.mode !== 'tryVoice' &&
            isDevice(s.lastError) &&
            s.lastError !== 'virtual_mic_missing' &&
            (['microphone', 'headphones', 'speakOutput'] as const).some((k) => !sameJson(next[k], snap.settings?.[k]))
          ) {
            set({ lastError: null });
          }
          break;
        }
        case 'stateChanged': {
          const d = (data ?? {}) as { direction?: string; state?: { name?: string } };
          const snap = s.snapshot;
          if (
            d.state?.name === 'streaming' &&
            (d.direction === 'outbound' || snap?.mode === 'listen' || snap?.assembly?.voice === null) &&
            !(isDevice(s.lastError) && shownByDirection(snap, s.lastError))
          ) {
            set({ lastError: null });
          }
          break;
        }
        case 'modeChanged':
          set({ lastError: null, appMissingDismissed: false, untranslatedDismissed: false });
          break;
        case 'translationElapsed': {
          const snap = s.snapshot;
          if (snap && typeof data === 'number' && (translationSwitched || data >= snap.translationElapsedMs)) {
            set({ snapshot: { ...snap, translationElapsedMs: data } });
          }
          return;
        }
        case 'recordingChanged':
          if (s.snapshot) set({ snapshot: { ...s.snapshot, recording: data as Snapshot['recording'] } });
          return;
      }
      scheduleRefresh();
    };

    return {
      snapshot: null,
      lastError: null,
      appMissingDismissed: false,
      untranslatedDismissed: false,
      setError(code) {
        if (code === null && get().lastError === null) set({ appMissingDismissed: true });
        else set({ lastError: code });
      },
      dismissUntranslated() {
        set({ untranslatedDismissed: true });
      },
      connect() {
        let disconnected = false;
        const afterSubscription = () => {
          if (!disconnected) refreshSnapshot();
        };
        const stop = listenEvent<EngineEvent>('engine:event', onEvent, {
          onReady: afterSubscription,
          onFailure: afterSubscription,
        });
        return () => {
          disconnected = true;
          stop();
        };
      },
    };
  });
  return store;
}

/** The error the screens show: the kept one, else the derived "app_not_found". */
export function effectiveError(s: Pick<EngineState, 'snapshot' | 'lastError' | 'appMissingDismissed'>): string | null {
  if (s.lastError !== null) return s.lastError;
  if (s.snapshot?.translationEnabled && s.snapshot.inbound?.appMissing === true && !s.appMissingDismissed) return 'app_not_found';
  return null;
}

export const engineStore = createEngineStore();
