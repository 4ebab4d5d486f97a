import { updateStatus } from '../bridge/commands';
import { listenEvent } from '../bridge/subscriptions';
import { createStore, useStore } from './store';
import type { Snapshot, UpdateStatus } from './types';

const stages = new Set(['none', 'available', 'downloading', 'installing']);

export function validUpdateStatus(v: unknown): v is UpdateStatus {
  if (typeof v !== 'object' || v === null) return false;
  const s = v as Record<string, unknown>;
  return typeof s.supported === 'boolean' && typeof s.stage === 'string' && stages.has(s.stage);
}

export function createUpdateStatusStore(fetchStatus: () => Promise<unknown> = updateStatus) {
  const store = createStore<{ status: UpdateStatus | null }>(() => ({ status: null }));
  let eventArrived = false;
  let loading: Promise<void> | null = null;
  const load = () => {
    loading ??= new Promise<void>((ready) => {
      const read = () =>
        fetchStatus()
          .then((v) => {
            // An event is newer than this answer: it is never overwritten.
            if (!eventArrived && validUpdateStatus(v)) store.setState({ status: v });
          }, () => {})
          .finally(ready);
      listenEvent(
        'updates:status',
        (v) => {
          if (!validUpdateStatus(v)) return;
          eventArrived = true;
          store.setState({ status: v });
        },
        { onReady: read, onFailure: read },
      );
    });
    return loading;
  };
  return { store, load };
}

export const updateStatusStore = createUpdateStatusStore();

export function useUpdateStatus(): UpdateStatus | null {
  void updateStatusStore.load();
  return useStore(updateStatusStore.store, (s) => s.status);
}

export const updateInProgress = (status: UpdateStatus | null) => status?.stage === 'downloading' || status?.stage === 'installing';

export function updateBlockReason(snapshot: Snapshot | null): 'translation' | 'recording' | null {
  if (!snapshot) return null;
  if (snapshot.translationEnabled || snapshot.mode === 'tryVoice') return 'translation';
  if (snapshot.recording?.saving === true || (snapshot.recording?.state !== undefined && snapshot.recording.state !== 'empty')) return 'recording';
  return null;
}
