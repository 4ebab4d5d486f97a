import { useEffect, useRef, useState } from 'preact/hooks';
import { setToggleShortcut, suspendToggleShortcut, toggleShortcutProblem } from '../../bridge/commands';
import { knownErrorCode } from '../../bridge/errors';
import { errorText, useT } from '../../i18n';
import { Icon } from '../../shell/Icon';
import { Note } from '../../shell/Note';
import { shortcutFromKey, shortcutLabel, type Refusal } from './shortcut';
import { Row } from './parts';

interface CaptureState {
  capturing: boolean;
  refusal: Refusal | null;
  error: string | null;
  problem: string | null;
}

/** Every shortcut command, one after the other; a failure becomes the error and the queue goes on. */
export function useShortcutCapture() {
  const [state, setState] = useState<CaptureState>({ capturing: false, refusal: null, error: null, problem: null });
  const live = useRef(state);
  live.current = state;
  const queue = useRef<Promise<unknown>>(Promise.resolve());
  const mounted = useRef(true);
  const patch = (p: Partial<CaptureState>) => {
    live.current = { ...live.current, ...p };
    if (mounted.current) setState(live.current);
  };
  const enqueue = (command: () => Promise<unknown>, answer?: (value: unknown) => void) => {
    queue.current = queue.current.then(() =>
      command().then(answer, (e: unknown) => patch({ error: knownErrorCode(e) })),
    );
  };
  const refreshProblem = () =>
    enqueue(toggleShortcutProblem, (v) => patch({ problem: typeof v === 'string' && v !== '' ? knownErrorCode(v) : null }));

  const cancel = () => {
    if (!live.current.capturing) return;
    patch({ capturing: false, refusal: null });
    enqueue(() => suspendToggleShortcut(false));
    refreshProblem();
  };
  const start = () => {
    if (live.current.capturing) return;
    patch({ capturing: true, refusal: null, error: null });
    enqueue(() => suspendToggleShortcut(true));
  };
  const commit = (shortcut: string | null) => {
    patch({ error: null });
    enqueue(() => setToggleShortcut(shortcut));
    if (live.current.capturing) cancel();
    else refreshProblem();
  };
  const refuse = (refusal: Refusal | null) => patch({ refusal });
  const dismissError = () => patch({ error: null });

  useEffect(() => {
    mounted.current = true;
    enqueue(() => suspendToggleShortcut(false));
    refreshProblem();
    return () => {
      cancel();
      mounted.current = false;
    };
  }, []);

  return { state, start, cancel, commit, refuse, dismissError };
}

export function ShortcutRow({ shortcut }: { shortcut: string | null }) {
  const t = useT();
  const capture = useShortcutCapture();
  const { capturing, refusal, error, problem } = capture.state;
  const label = shortcut ? shortcutLabel(shortcut, t) : null;

  const keyDown = (e: KeyboardEvent) => {
    if (!capturing || e.key === 'Tab') return;
    e.preventDefault();
    e.stopPropagation();
    if (e.repeat) return;
    if (e.key === 'Escape') return capture.cancel();
    const reading = shortcutFromKey({
      key: e.key,
      code: e.code,
      ctrlKey: e.ctrlKey,
      altKey: e.altKey,
      shiftKey: e.shiftKey,
      metaKey: e.metaKey,
      altGraph: e.getModifierState?.('AltGraph') ?? false,
    });
    if ('shortcut' in reading) capture.commit(reading.shortcut);
    else if ('refused' in reading) capture.refuse(reading.refused);
    else capture.refuse(null);
  };
  const keyUp = (e: KeyboardEvent) => {
    if (!capturing) return;
    e.preventDefault();
    e.stopPropagation();
  };

  return (
    <>
      <Row title={t('settings.general.shortcut')} hint={capturing ? t('settings.general.shortcutCancel') : t('settings.general.shortcutHint')}>
        {(ids) => (
          <div class="raccourci">
            {shortcut && !capturing && (
              <button
                type="button"
                class="effacer"
                aria-label={t('settings.general.shortcutClear')}
                title={t('settings.general.shortcutClear')}
                onClick={() => capture.commit(null)}
              >
                <Icon name="x" />
              </button>
            )}
            <button
              type="button"
              id={`${ids.title}-keys`}
              class={capturing ? 'touches saisie' : 'touches'}
              aria-labelledby={`${ids.title} ${ids.title}-keys`}
              onClick={capture.start}
              onBlur={capture.cancel}
              onKeyDown={keyDown}
              onKeyUp={keyUp}
            >
              {capturing ? t('settings.general.shortcutPress') : (label ?? t('settings.general.shortcutNone'))}
            </button>
          </div>
        )}
      </Row>
      {refusal && (
        <div class="note-raccourci">
          <Note tone="warn" role="alert">
            {t(`settings.general.shortcutRefused.${refusal}`)}
          </Note>
        </div>
      )}
      {error && (
        <div class="note-raccourci">
          <Note tone="err" role="alert" onDismiss={capture.dismissError}>
            <p>{errorText(error)}</p>
            {label && !problem && <p>{t('settings.general.shortcutKept', { values: { shortcut: label } })}</p>}
          </Note>
        </div>
      )}
      {problem && label && !capturing && !error && (
        <div class="note-raccourci">
          <Note tone="warn">
            <p>{t('settings.general.shortcutInactive', { values: { shortcut: label } })}</p>
            <p>{errorText(problem)}</p>
          </Note>
        </div>
      )}
    </>
  );
}
