// The commands of the start block, each chain stopping at its first failing step.
import { discardRecording, selectCallApp, selectListenApp, setTranslationEnabled } from '../../bridge/commands';
import { knownErrorCode } from '../../bridge/errors';
import { engineStore } from '../../stores/engine';

type Step = () => Promise<unknown>;

const showError = (failure: unknown) => engineStore.getState().setError(knownErrorCode(failure));

/** Runs the steps one after another; a failure is shown and nothing after it is sent. */
export function chain(...steps: Step[]): Promise<boolean> {
  return steps
    .reduce<Promise<unknown>>((done, step) => done.then(step), Promise.resolve())
    .then(
      () => true,
      (failure) => {
        showError(failure);
        return false;
      },
    );
}

export const start = () => setTranslationEnabled(true);
export const stop = () => setTranslationEnabled(false);
export const retry = () => chain(stop, start);
export const discard = () => chain(discardRecording);

export const startWithApp = (need: 'call' | 'listen', id: string) =>
  chain(() => (need === 'call' ? selectCallApp(id) : selectListenApp(id)), start);

/** Forgets the call's app only when one is set, then starts in any case. */
export const startWithoutApp = (callApp: string | null) => chain(...(callApp !== null ? [() => selectCallApp(null)] : []), start);
