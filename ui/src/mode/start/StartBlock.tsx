import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { translator, useT } from '../../i18n';
import { Dialog } from '../../shell/Dialog';
import { formatElapsed, formatSeconds, splitDuration } from '../../shell/format';
import { Icon } from '../../shell/Icon';
import { isDegraded, type Cause, type StartNote, type StartView } from '../../status/view';
import { effectiveError, engineStore } from '../../stores/engine';
import { pageStore } from '../../stores/page';
import { useStore } from '../../stores/store';
import type { Snapshot } from '../../stores/types';
import { discard, retry, start, startWithApp, startWithoutApp, stop, chain } from './actions';
import { AppPicker } from './AppPicker';
import { startLink } from './link';
import { causeCards, currentChoice, pickerEntries, startInputs, type StartInputs } from './model';

/** The start and stop button of the main window. */
export function StartButton({ on, disabled, onPress }: { on: boolean; disabled?: boolean; onPress?: () => void }) {
  const t = useT();
  return (
    <button
      type="button"
      class={['go', 'go-compact', 'start-button', on ? 'stop' : ''].filter(Boolean).join(' ')}
      aria-label={t(on ? 'call.stopLabel' : 'call.startLabel')}
      disabled={disabled}
      onClick={onPress}
    >
      <Icon name={on ? 'stop' : 'power'} />
    </button>
  );
}

/** Why translation cannot work, with the remedy when there is one. */
export function CauseCard({ cause }: { cause: Cause }) {
  const t = useT();
  const { icon, action } = causeCards[cause];
  const act = () => {
    if (action?.kind === 'settings') pageStore.getState().open(action.section);
    else if (action?.kind === 'languages') startLink.getState().askLanguages();
    else if (action?.kind === 'retry') void retry();
  };
  return (
    <div class="carte-err inline" role="alert">
      <div class="tete">
        <Icon name="err" />
        <div>
          <strong>{t('call.impossible')}</strong>
          <p class="cause">{t(`causes.${cause}.cause`)}</p>
        </div>
      </div>
      {action && (
        <button type="button" class="btn sec" onClick={act}>
          <Icon name={icon} />
          {t(`causes.${cause}.action`)}
        </button>
      )}
      <p class="autres">{t(`causes.${cause}.hint`)}</p>
    </div>
  );
}

function Notes({ notes }: { notes: StartNote[] }) {
  const t = useT();
  if (notes.length === 0) return null;
  return (
    <ul class="start-notes">
      {notes.map((n) => (
        <li key={n}>
          <Icon name="info" />
          {t(`start.notes.${n}`)}
        </li>
      ))}
    </ul>
  );
}

function Status({ warn, text }: { warn: boolean; text: string }) {
  return (
    <div class="start-status" role="status">
      <span class={warn ? 'pt warn' : 'pt'} />
      {text}
    </div>
  );
}

/** The button and, beside it, the words: its label, the line under it and whatever follows. */
function Main(props: { on: boolean; disabled?: boolean; onPress: () => void; label: string; muted?: boolean; sub?: string; children?: ComponentChildren }) {
  return (
    <div class="start-main">
      <StartButton on={props.on} disabled={props.disabled} onPress={props.onPress} />
      <div class="start-tx">
        <div class={props.muted ? 'start-l muted' : 'start-l'}>{props.label}</div>
        {props.sub && <div class="start-s">{props.sub}</div>}
        {props.children}
      </div>
    </div>
  );
}

function LiveBlock({ view, elapsedMs, delayMs, onPress }: { view: Extract<StartView, { kind: 'live' }>; elapsedMs: number; delayMs: number | null; onPress: () => void }) {
  const t = useT();
  const { connection, retry: again } = view;
  const weak = isDegraded(connection);
  const line = again ? (
    <p class="start-line warn" role="status">
      <Icon name="warn" />
      {t(`call.retry.${again}`)}
    </p>
  ) : weak ? (
    <p class="start-line warn" role="status">
      {t(`call.weak.${connection}.detail`)}
    </p>
  ) : connection === 'connecting' ? (
    <p class="start-line" role="status">
      {t('call.connecting')}
    </p>
  ) : delayMs !== null ? (
    <p class="start-line">{t('call.delay', { values: { seconds: formatSeconds(delayMs, translator.language) } })}</p>
  ) : null;
  return (
    <div class="start-block live">
      <div class="chips">
        <span class="livechip" role="status">
          <span class="dot" />
          {t('call.live')}
        </span>
        {connection !== 'ok' && (
          <span class="warnchip" role="status">
            <Icon name="warn" />
            {weak ? t(`call.weak.${connection}.short`) : t('call.reconnecting')}
          </span>
        )}
      </div>
      <div class="start-main">
        <StartButton on onPress={onPress} />
        <div class="start-tx">
          <span class="time" role="timer" aria-label={t('call.elapsed', { values: splitDuration(elapsedMs) })}>
            {formatElapsed(elapsedMs)}
          </span>
          <div class="start-s">{t('call.pressToStop')}</div>
          {line}
          <Notes notes={view.notes} />
        </div>
      </div>
    </div>
  );
}

/** The block itself, by the first rule that applies. */
function Block({ inputs: x, snapshot, onToggle }: { inputs: StartInputs; snapshot: Snapshot; onToggle: () => void }) {
  const t = useT();
  const { view } = x;
  if (x.busyIn !== null) {
    return (
      <div class="start-block off">
        <Main on={false} disabled onPress={onToggle} label={t('start.start')} muted sub={t('start.busyIn', { values: { mode: t(`modes.${x.busyIn}`) } })}>
          <Status warn text={t('start.busy')} />
        </Main>
      </div>
    );
  }
  if (view.kind === 'live') return <LiveBlock view={view} elapsedMs={snapshot.translationElapsedMs} delayMs={x.delayMs} onPress={onToggle} />;
  if (view.kind === 'impossible') {
    return (
      <div class="start-block off impossible">
        <Main on={view.on} disabled={!view.on} onPress={onToggle} label={t(view.on ? 'start.stop' : 'start.start')} muted />
        <CauseCard cause={view.cause} />
      </div>
    );
  }
  const ready = view.kind === 'off' || view.kind === 'needsApp';
  const why = view.kind === 'needsLanguages' || view.kind === 'needsApp' || view.kind === 'unsupported' ? t(`start.${view.kind}`) : null;
  if (x.on && !ready) {
    return (
      <div class="start-block off">
        <Main on onPress={onToggle} label={t('start.stop')} sub={why ?? undefined}>
          <Status warn text={t('start.notReady')} />
        </Main>
      </div>
    );
  }
  const sub = why ?? (x.sameLanguage ? t('start.sameLanguage') : t(`start.hint.${x.hintKind}`));
  return (
    <div class="start-block off">
      <Main on={false} disabled={!ready || x.saving || x.syncing} onPress={onToggle} label={t('start.start')} sub={sub}>
        <Status warn={!ready || x.attention} text={t(ready ? (x.attention ? 'start.seeBelow' : 'start.ready') : 'start.notReady')} />
        <Notes notes={view.kind === 'off' ? view.notes : []} />
      </Main>
    </div>
  );
}

function StartOverDialog({ onKeep, onStartOver }: { onKeep: () => void; onStartOver: () => void }) {
  const t = useT();
  const keep = useRef<HTMLButtonElement>(null);
  return (
    <Dialog title={t('recording.startOverTitle')} onClose={onKeep} initialFocus={keep}>
      <div class="mode-start-over">
        <p>{t('recording.startOver')}</p>
        <div class="apppick-actions">
          <button type="button" class="btn sec" ref={keep} onClick={onKeep}>
            {t('recording.keep')}
          </button>
          <button type="button" class="btn danger" onClick={onStartOver}>
            <Icon name="trash" />
            {t('recording.startOverAction')}
          </button>
        </div>
      </div>
    </Dialog>
  );
}

/** The main window's status line, its start and stop button, and the dialogs a start may need first. */
export function StartBlock() {
  const snapshot = useStore(engineStore, (s) => s.snapshot);
  const shown = useStore(engineStore, effectiveError);
  const pendingMode = useStore(startLink, (s) => s.pendingMode);
  if (!snapshot) return null;
  return <StartControl snapshot={snapshot} inputs={startInputs(snapshot, shown, pendingMode)} />;
}

function StartControl({ snapshot, inputs }: { snapshot: Snapshot; inputs: StartInputs }) {
  const [startOver, setStartOver] = useState(false);
  const [picking, setPicking] = useState(false);
  const latest = useRef(inputs);
  latest.current = inputs;
  const need = inputs.appPickNeed;
  const pickerShown = picking && need !== null && !inputs.on;

  useEffect(() => {
    if (picking && (need === null || inputs.on)) setPicking(false);
  }, [picking, need, inputs.on]);

  const startOrPick = () => {
    if (latest.current.appPickNeed !== null) setPicking(true);
    else void chain(start);
  };
  const toggle = () => {
    if (latest.current.on) void chain(stop);
    else if (latest.current.recordingWaits) setStartOver(true);
    else startOrPick();
  };
  const deleteAndStart = () => {
    setStartOver(false);
    void discard().then((ok) => ok && startOrPick());
  };
  const settings = snapshot.settings as { callScope?: string; callApp?: string | null };

  return (
    <>
      <Block inputs={inputs} snapshot={snapshot} onToggle={toggle} />
      {startOver && <StartOverDialog onKeep={() => setStartOver(false)} onStartOver={deleteAndStart} />}
      {pickerShown && (
        <AppPicker
          need={need}
          entries={pickerEntries(snapshot, need)}
          current={currentChoice(snapshot, need)}
          offerWithout={need === 'call' && (settings.callScope ?? 'both') === 'both'}
          onClose={() => setPicking(false)}
          onStart={(id) => {
            setPicking(false);
            void startWithApp(need, id);
          }}
          onStartWithout={() => {
            setPicking(false);
            void startWithoutApp(settings.callApp ?? null);
          }}
        />
      )}
    </>
  );
}
