// The mode chosen while translation runs: held, then sent once translation stops cleanly.
import { useEffect, useRef } from 'preact/hooks';
import { setMode, type Mode } from '../bridge/commands';
import { knownErrorCode } from '../bridge/errors';
import { engineStore } from '../stores/engine';
import { useStore, type Store } from '../stores/store';

export type TabMode = 'call' | 'listen' | 'speak';

export interface PendingHolder {
  pendingMode: Mode | null;
  setPendingMode(mode: Mode | null): void;
}

export interface PendingFacts {
  pending: Mode | null;
  mode: string;
  /** The snapshot's mode moved since the previous decision. */
  modeChanged: boolean;
  enabled: boolean;
  /** A shown error or a waiting recording. */
  hold: boolean;
}

export function decidePending(f: PendingFacts): 'drop' | 'send' | 'wait' {
  if (f.modeChanged || f.mode === f.pending) return 'drop';
  if (!f.enabled && f.hold) return 'drop';
  return f.enabled ? 'wait' : 'send';
}

/** The tab shown as selected: the pending mode, else the snapshot's, the voice trial as a call. */
export const shownMode = (pending: Mode | null, mode: string): TabMode =>
  ((pending ?? (mode === 'tryVoice' ? 'call' : mode)) as TabMode);

/** Holds the pending mode in the given store; it is dropped when the screen goes. */
export function usePendingMode(holder: Store<PendingHolder>, mode: string, enabled: boolean, hold: boolean) {
  const pending = useStore(holder, (s) => s.pendingMode);
  const decidedFor = useRef(mode);
  const sending = useRef<Mode | null>(null);

  useEffect(() => {
    const modeChanged = decidedFor.current !== mode;
    decidedFor.current = mode;
    if (pending !== sending.current) sending.current = null;
    if (pending === null) return;
    const drop = () => holder.getState().setPendingMode(null);
    switch (decidePending({ pending, mode, modeChanged, enabled, hold })) {
      case 'drop':
        return drop();
      case 'wait':
        return;
      case 'send':
        if (sending.current === pending) return;
        sending.current = pending;
        // A success is not sent again: the next snapshot carries the mode and drops it.
        setMode(pending).then(
          () => {},
          (failure: unknown) => {
            sending.current = null;
            if (holder.getState().pendingMode === pending) drop();
            engineStore.getState().setError(knownErrorCode(failure));
          },
        );
    }
  }, [mode, enabled, pending, hold]);

  useEffect(() => () => holder.getState().setPendingMode(null), [holder]);

  const pick = (choice: TabMode) => {
    if (choice === shownMode(pending, mode)) return;
    const set = holder.getState().setPendingMode;
    if (enabled && mode !== 'tryVoice') return set(choice === mode ? null : choice);
    set(null);
    if (choice !== mode) setMode(choice).catch((failure: unknown) => engineStore.getState().setError(knownErrorCode(failure)));
  };

  return { pending, pick };
}
