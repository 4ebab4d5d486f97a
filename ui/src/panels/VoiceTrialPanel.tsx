import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { finishTryVoice, setMode } from '../bridge/commands';
import { describeOutput } from '../controls/output';
import { translator, useT } from '../i18n';
import { plainName } from '../languages/names';
import { Icon } from '../shell/Icon';
import { Note } from '../shell/Note';
import { blockedCause } from '../status/view';
import type { Snapshot } from '../stores/types';
import type { IconName } from '../icons/paths';

export type TrialCause = 'noKey' | 'key' | 'verification' | 'billing' | 'quota' | 'budget' | 'settings';
export type TrialView = { view: 'ready' | 'listening' | 'translating' | 'playing' } | { view: 'blocked'; cause: TrialCause };


interface Sentence {
  phase?: string;
  outcome?: string;
  tooLong?: boolean;
  maxSentenceSecs?: number;
}
const sentenceOf = (s: Snapshot): Sentence => (typeof s.sentence === 'object' && s.sentence !== null ? (s.sentence as Sentence) : {});

export function trialView(snapshot: Snapshot): TrialView {
  if (snapshot.mode !== 'tryVoice') return { view: 'ready' };
  const state = snapshot.outbound?.state;
  if (state?.name === 'blocked') return { view: 'blocked', cause: blockedCause(state.blockCause) as TrialCause };
  const phase = sentenceOf(snapshot).phase;
  return { view: phase === 'playing' ? 'playing' : phase === 'translating' ? 'translating' : 'listening' };
}

const sceneIcons: Record<string, [IconName, string]> = {
  listening: ['mic', 'parle'],
  translating: ['wave', 'parle'],
  playing: ['head', 'ecoute'],
  blocked: ['warn', 'bloque'],
};

export type Runner = (command: () => Promise<unknown>) => void;

/** Speak one sentence and hear it translated: the trial's scene, status and notes. */
export function VoiceTrialPanel(props: {
  snapshot: Snapshot;
  run: Runner;
  onModeSwitch?: (mode: 'tryVoice' | 'call') => void;
  /** The language pair chooser the caller places above the scene. */
  picker?: ComponentChildren;
}) {
  const t = useT();
  const { snapshot } = props;
  const trying = snapshot.mode === 'tryVoice';
  const view = trialView(snapshot);
  const sentence = sentenceOf(snapshot);
  const pair = snapshot.settings.languages as { mine?: string | null; theirs?: string | null } | null | undefined;
  const hasPair = !!pair?.mine && !!pair?.theirs;
  const hasKey = snapshot.apiKeyPresent === true;
  const scene = useRef<HTMLDivElement>(null);
  const switched = useRef(false);

  const switchMode = (mode: 'tryVoice' | 'call') => {
    switched.current = true;
    props.onModeSwitch?.(mode);
    props.run(() => setMode(mode));
  };

  useEffect(() => {
    if (!switched.current) return;
    switched.current = false;
    const lost = !document.activeElement || document.activeElement === document.body || !document.activeElement.isConnected;
    if (lost) scene.current?.querySelector<HTMLButtonElement>('button')?.focus();
  }, [trying]);

  const stop = (e: MouseEvent) => {
    if (view.view === 'listening') props.run(finishTryVoice);
    // A double click must not finish and then cancel.
    else if (e.detail <= 1) switchMode('call');
  };

  let status: string;
  let hint: string;
  if (view.view === 'blocked') {
    status = t(`causes.${view.cause}.cause`);
    hint = t(`causes.${view.cause}.hint`);
  } else if (view.view === 'playing') {
    status = t('tryVoice.playing', { values: { language: plainName(pair?.theirs ?? '', translator.language) } });
    hint = t('tryVoice.playingHint');
  } else {
    status = t(`tryVoice.${view.view}`);
    hint = t(`tryVoice.${view.view}Hint`);
  }

  const described = [!hasPair && 'try-no-languages', !hasKey && 'try-no-key'].filter(Boolean).join(' ') || undefined;
  const icon = sceneIcons[view.view];
  const output = describeOutput(snapshot, 'listen');
  return (
    <div class="essai">
      <div class="essai-slot">{props.picker}</div>
      <div class="essai-scene" ref={scene}>
        {view.view === 'ready' ? (
          <button
            type="button"
            class="essai-go"
            aria-label={t('tryVoice.start')}
            title={t('tryVoice.start')}
            disabled={!hasPair || !hasKey}
            aria-describedby={described}
            onClick={() => switchMode('tryVoice')}
          >
            <Icon name="mic" />
          </button>
        ) : (
          <span class={`essai-icone ${icon[1]}`}>
            <Icon name={icon[0]} />
          </span>
        )}
        <p class="essai-t" role="status">
          {status}
        </p>
        <p class="essai-s">{hint}</p>
        {trying && (
          <button type="button" class="btn sec" onClick={stop}>
            {view.view === 'translating' ? t('tryVoice.cancel') : t('tryVoice.stop')}
          </button>
        )}
      </div>
      <div class="essai-notes">
        {!hasPair && (
          <Note>
            <p id="try-no-languages">{t('tryVoice.noLanguages')}</p>
          </Note>
        )}
        {!hasKey && (
          <Note>
            <p id="try-no-key">{t('tryVoice.noKey')}</p>
          </Note>
        )}
        {output.kind === 'defaultIsCable' && (
          <Note tone="warn">
            <p>{t('output.defaultIsCable')}</p>
          </Note>
        )}
        {trying && sentence.tooLong && (
          <Note tone="warn" role="alert">
            <p>{t('tryVoice.tooLong', { values: { seconds: sentence.maxSentenceSecs ?? 0 } })}</p>
          </Note>
        )}
        {!trying && (sentence.outcome === 'noSpeech' || sentence.outcome === 'noTranslation') && (
          <Note tone="warn" role="alert">
            <p>{t(`tryVoice.${sentence.outcome}`)}</p>
          </Note>
        )}
      </div>
    </div>
  );
}
