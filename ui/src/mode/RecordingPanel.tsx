import { useEffect, useId, useRef, useState } from 'preact/hooks';
import { discardRecording, openRecordingFolder, saveRecording } from '../bridge/commands';
import { knownErrorCode } from '../bridge/errors';
import { errorText, useT } from '../i18n';
import { formatElapsed } from '../shell/format';
import { Icon } from '../shell/Icon';
import { Note } from '../shell/Note';
import { engineStore } from '../stores/engine';
import type { RecordingView } from '../stores/types';

const showError = (failure: unknown) => engineStore.getState().setError(knownErrorCode(failure));

function savedName(answer: unknown): string | null {
  const a = answer as { outcome?: unknown; fileName?: unknown } | null;
  return a?.outcome === 'saved' && typeof a.fileName === 'string' ? a.fileName : null;
}

/** A finished recording: save it, or delete it after an inline question. Its errors stay inside. */
function FinishedRecording({ durationMs, saving, onSaved }: { durationMs: number; saving: boolean; onSaved: (name: string) => void }) {
  const t = useT();
  const title = useId();
  const question = useId();
  const [working, setWorking] = useState(false);
  const [asking, setAsking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  const deleteButton = useRef<HTMLButtonElement>(null);
  const keepButton = useRef<HTMLButtonElement>(null);
  const busy = working || saving;
  useEffect(() => () => void (mounted.current = false), []);
  const refocus = useRef(false);
  useEffect(() => {
    if (asking) keepButton.current?.focus();
    else if (refocus.current) deleteButton.current?.focus();
    refocus.current = false;
  }, [asking]);

  const run = (command: () => Promise<unknown>, done: (answer: unknown) => void) => {
    setWorking(true);
    setError(null);
    command()
      .then(done, (failure: unknown) => mounted.current && setError(knownErrorCode(failure)))
      .finally(() => mounted.current && setWorking(false));
  };
  const keep = () => {
    // The question's buttons go with it; the focus goes back where it came from.
    refocus.current = true;
    setAsking(false);
  };

  return (
    <section class="recdone" aria-labelledby={title}>
      <div class="recdone-h">
        <Icon name="wave" />
        <h2 id={title}>{t('recording.title')}</h2>
        <span class="recdone-d">{t('recording.duration', { values: { duration: formatElapsed(durationMs) } })}</span>
      </div>
      {asking ? (
        <div
          class="recdone-ask"
          role="alertdialog"
          aria-labelledby={question}
          onKeyDown={(e) => {
            if (e.key !== 'Escape') return;
            e.preventDefault();
            e.stopPropagation();
            keep();
          }}
        >
          <p id={question}>{t('recording.discardConfirm')}</p>
          <div class="recdone-a">
            <button type="button" class="btn sec" ref={keepButton} onClick={keep}>
              {t('recording.keep')}
            </button>
            <button
              type="button"
              class="btn danger"
              disabled={busy}
              onClick={() => run(discardRecording, () => mounted.current && setAsking(false))}
            >
              <Icon name="trash" />
              {t('recording.discardAction')}
            </button>
          </div>
        </div>
      ) : (
        <div class="recdone-a">
          <button
            type="button"
            class="btn"
            disabled={busy}
            onClick={() =>
              run(saveRecording, (answer) => {
                const name = savedName(answer);
                if (name !== null) onSaved(name);
              })
            }
          >
            {t('recording.saveAs')}
          </button>
          <button type="button" class="btn danger" ref={deleteButton} disabled={busy} onClick={() => setAsking(true)}>
            <Icon name="trash" />
            {t('recording.discard')}
          </button>
        </div>
      )}
      {error !== null && (
        <Note tone="err" role="alert" onDismiss={() => setError(null)}>
          <p>
            {errorText(error)} {t('recording.kept')}
          </p>
        </Note>
      )}
    </section>
  );
}

/** The speak mode's recording: running, finished, or just saved. */
export function RecordingPanel({ recording }: { recording: RecordingView | undefined }) {
  const t = useT();
  const state = recording?.state ?? 'empty';
  const durationMs = typeof recording?.durationMs === 'number' ? recording.durationMs : 0;
  const [saved, setSaved] = useState<string | null>(null);
  const lastState = useRef(state);
  useEffect(() => {
    if (state !== lastState.current && state !== 'empty') setSaved(null);
    lastState.current = state;
  }, [state]);

  if (state === 'recording') {
    return (
      <p class="reclive">
        <span class="dot" aria-hidden="true" />
        {t('speak.recordingLive', { values: { duration: formatElapsed(durationMs) } })}
      </p>
    );
  }
  if (state === 'ready') return <FinishedRecording durationMs={durationMs} saving={recording?.saving === true} onSaved={setSaved} />;
  if (saved === null) return null;
  return (
    <Note tone="ok" role="status" onDismiss={() => setSaved(null)}>
      <p>
        <strong>{t('recording.saved')}</strong> {t('recording.savedAs', { values: { name: saved } })}
      </p>
      <button type="button" class="lien recsaved-open" onClick={() => void openRecordingFolder().catch(showError)}>
        <Icon name="ext" />
        {t('recording.openFolder')}
      </button>
    </Note>
  );
}
