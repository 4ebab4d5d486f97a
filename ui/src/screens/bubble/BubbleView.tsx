import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { knownErrorCode } from '../../bridge/errors';
import { bubbleRoom, fitBubble, setCallScope, setMode, setTranslationEnabled, showMainWindow, type CallScope } from '../../bridge/commands';
import { formatMoney } from '../../controls/money';
import { translator, useT } from '../../i18n';
import { Flag } from '../../languages/Flag';
import { languageBadge, roleSetOf, titleName, type LanguagePair, type Side } from '../../languages/catalog';
import { useLanguageOptions } from '../../languages/LanguagePairChooser';
import { useLanguageFavorites, usePairChanges } from '../../languages/pairState';
import { dragRegion } from '../../shell/drag';
import { formatElapsed, formatSeconds, splitDuration } from '../../shell/format';
import { Icon } from '../../shell/Icon';
import { ActivityWave } from '../../status/ActivityWave';
import { assemblyOf, startFacts, startView } from '../../status/view';
import { effectiveError, engineStore } from '../../stores/engine';
import { useStore } from '../../stores/store';
import type { Snapshot } from '../../stores/types';
import type { IconName } from '../../icons/paths';
import { BubbleLanguageButton, BubbleLanguagePanel, LevelMeter, PowerButtons } from './parts';
import {
  bubbleFit,
  bubbleStatus,
  compactBadges,
  expires,
  listeningDirection,
  modeDirection,
  nextMode,
  nextScope,
  panelSide,
  sideOrder,
  statusTexts,
  statusWords,
  toneOf,
  type BubbleStatus,
} from './status';

const showError = (failure: unknown) => engineStore.getState().setError(knownErrorCode(failure));
const send = (command: () => Promise<unknown>) => void command().catch(showError);
const modeIcons: Record<string, IconName> = { call: 'phone', listen: 'head', speak: 'mic', tryVoice: 'mic' };

/** Errors that are not device errors clear after 30 s; "recording_pending" sends the user to the main window. */
function useErrorRules(lastError: string | null) {
  useEffect(() => {
    if (lastError === 'recording_pending') {
      engineStore.getState().setError(null);
      send(showMainWindow);
      return;
    }
    if (!expires(lastError)) return;
    const timer = setTimeout(() => engineStore.getState().setError(null), 30_000);
    return () => clearTimeout(timer);
  }, [lastError]);
}

/** Left/Up and Right/Down move between the pill's buttons with wrap; truly disabled ones are skipped. */
function pillKeys(e: KeyboardEvent) {
  const pill = e.currentTarget as HTMLElement;
  const buttons = [...pill.querySelectorAll<HTMLButtonElement>('button')].filter((b) => !b.disabled);
  if (buttons.length === 0) return;
  const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
  const n = buttons.length;
  const moves: Record<string, number> = {
    ArrowLeft: at < 0 ? n - 1 : (at - 1 + n) % n,
    ArrowUp: at < 0 ? n - 1 : (at - 1 + n) % n,
    ArrowRight: at < 0 ? 0 : (at + 1) % n,
    ArrowDown: at < 0 ? 0 : (at + 1) % n,
    Home: 0,
    End: n - 1,
  };
  if (!(e.key in moves)) return;
  e.preventDefault();
  buttons[moves[e.key]].focus();
}

function delayOf(s: Snapshot): number | null {
  const d = (assemblyOf(s).voice != null ? s.outbound : s.inbound) as { medianLatencyMs?: number | null; lastLatencyMs?: number | null } | undefined;
  return d?.medianLatencyMs ?? d?.lastLatencyMs ?? null;
}

function liveSummary(s: Snapshot): string {
  const t = translator.t.bind(translator);
  const cost = (s.usage as { session?: { costUsdMicros?: number } } | undefined)?.session?.costUsdMicros ?? 0;
  const parts = [t('call.live'), formatElapsed(s.translationElapsedMs), t('bubble.compact.cost', { values: { cost: formatMoney(cost, translator.language) } })];
  const delay = delayOf(s);
  if (delay !== null) parts.push(t('call.delay', { values: { seconds: formatSeconds(delay, translator.language) } }));
  return parts.join(' · ');
}

function Timer({ ms }: { ms: number }) {
  const t = useT();
  return (
    <span class="chrono" role="timer" aria-label={t('call.elapsed', { values: splitDuration(ms) })}>
      {formatElapsed(ms)}
    </span>
  );
}

export function BubbleView() {
  useEffect(() => {
    document.documentElement.classList.add('view-bubble');
    return () => document.documentElement.classList.remove('view-bubble');
  }, []);
  const t = useT();
  const snapshot = useStore(engineStore, (s) => s.snapshot);
  const lastError = useStore(engineStore, (s) => s.lastError);
  const shown = useStore(engineStore, effectiveError);
  useErrorRules(lastError);
  if (!snapshot) {
    return (
      <div class="bulle-page">
        <div class="bulle-pile">
          <div class="bulle" role="toolbar" aria-label={t('bubble.label')} aria-busy="true" {...dragRegion} />
        </div>
      </div>
    );
  }
  return <Bubble snapshot={snapshot} shown={shown} idleStopped={lastError === 'idle_stopped'} />;
}

function Bubble({ snapshot: s, shown, idleStopped }: { snapshot: Snapshot; shown: string | null; idleStopped: boolean }) {
  const t = useT();
  const settings = s.settings as Record<string, unknown>;
  const compact = settings.bubbleStyle === 'compact';
  const view = startView(assemblyOf(s), startFacts(s));
  const status = bubbleStatus(s, view, shown);
  const tone = toneOf(status);
  const texts = statusTexts(status, idleStopped);
  const words = statusWords(texts);
  const translating = s.translationEnabled;
  const opensMain = !translating && ((status.kind === 'blocked') || settings.onboardingDone === false);
  const scope = (settings.callScope as CallScope | undefined) ?? 'both';
  const appCapture = (s.devices as { appCaptureSupported?: boolean } | undefined)?.appCaptureSupported === true;

  // Languages: the bubble's pair state.
  const pair = (settings.languages as LanguagePair | null | undefined) ?? null;
  const buttons = { mine: useRef<HTMLButtonElement>(null), theirs: useRef<HTMLButtonElement>(null) };
  const [open, setOpen] = useState<Side | null>(null);
  const changes = usePairChanges(pair, translating, (side) => side !== 'swap' && buttons[side].current?.focus());
  const favorites = useLanguageFavorites((settings.favoriteLanguages as string[] | undefined) ?? []);
  const options = useLanguageOptions();
  const close = (focusBack: boolean) => {
    const side = open;
    setOpen(null);
    if (focusBack && side) buttons[side].current?.focus();
  };
  const toggle = (side: Side) => setOpen(open === side ? null : side);
  const choose = (code: string) => {
    if (!open) return;
    const side = open;
    close(true);
    changes.choose(side, code);
  };

  // Panel side, asked once per opening.
  const panelOpen = open !== null || changes.pending !== null;
  const panel = useRef<HTMLDivElement>(null);
  const [side, setSide] = useState<'above' | 'below' | null>(null);
  useEffect(() => {
    if (!panelOpen) {
      setSide(null);
      return;
    }
    let live = true;
    const place = (room: { above: number; below: number } | null) => {
      if (!live) return;
      const height = panel.current?.getBoundingClientRect().height ?? 0;
      setSide(panelSide(room && typeof room.above === 'number' && typeof room.below === 'number' ? room : null, height));
    };
    bubbleRoom().then(place, () => place(null));
    return () => {
      live = false;
    };
  }, [panelOpen]);

  // Closing the list: outside both panel and buttons, Escape, window blur, focus leaving.
  const inside = (target: EventTarget | null) =>
    target instanceof Node && (panel.current?.contains(target) || buttons.mine.current?.contains(target) || buttons.theirs.current?.contains(target));
  useEffect(() => {
    if (!open) return;
    const press = (e: PointerEvent) => !inside(e.target) && close(false);
    const blur = () => close(false);
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.preventDefault();
      close(true);
    };
    const focus = (e: FocusEvent) => {
      if (panel.current?.contains(e.target as Node) && e.relatedTarget && !inside(e.relatedTarget)) close(false);
    };
    document.addEventListener('pointerdown', press, true);
    document.addEventListener('keydown', key);
    document.addEventListener('focusout', focus);
    window.addEventListener('blur', blur);
    return () => {
      document.removeEventListener('pointerdown', press, true);
      document.removeEventListener('keydown', key);
      document.removeEventListener('focusout', focus);
      window.removeEventListener('blur', blur);
    };
  }, [open]);

  // Fitting the window to the stack.
  const stack = useRef<HTMLDivElement>(null);
  const pill = useRef<HTMLDivElement>(null);
  const [lifted, setLifted] = useState(false);
  const above = side === 'above';
  useLayoutEffect(() => {
    const el = stack.current;
    if (!el) return;
    let sent = '';
    const fit = () => {
      const box = el.getBoundingClientRect();
      const f = bubbleFit(box, pill.current?.getBoundingClientRect().height ?? 0, above);
      const text = `${f.width}x${f.height}+${f.lift}`;
      if (text === sent) return;
      sent = text;
      fitBubble(f.width, f.height, f.lift).then(() => setLifted(f.lift > 0), () => {});
    };
    const watch = new ResizeObserver(fit);
    watch.observe(el);
    fit();
    return () => watch.disconnect();
  }, [above]);

  const [summary, setSummary] = useState<string | null>(null);
  const hover = {
    title: summary === null ? words : status.kind === 'live' ? summary : `${words}\n${summary}`,
    onMouseEnter: () => setSummary(status.kind === 'live' || (status.kind === 'notice' && translating) ? liveSummary(s) : null),
    onMouseLeave: () => setSummary(null),
  };

  const direction = modeDirection(s.mode);
  const compactDirection = compact ? listeningDirection(s.mode, scope) : direction;
  const order = sideOrder(compactDirection);
  const shownPair = changes.shown;
  const groupLabel =
    compactDirection && shownPair.mine && shownPair.theirs
      ? t('call.direction', {
          values: { from: titleName(shownPair[order[0]]!, translator.language), to: titleName(shownPair[order[1]]!, translator.language) },
        })
      : t('bubble.languages');
  const badges = compactBadges(shownPair);
  const langButton = (sideName: Side) => {
    const code = shownPair[sideName];
    return (
      <BubbleLanguageButton
        key={sideName}
        side={sideName}
        code={code}
        open={open === sideName}
        direction={compactDirection}
        onToggle={() => toggle(sideName)}
        buttonRef={buttons[sideName]}
        visible={code === null ? null : compact ? badges[sideName] : languageBadge(code)}
        extraClass={compact ? (code === null ? 'lb-inconnue' : undefined) : code === null ? 'lb-vide' : undefined}
      >
        {compact ? (
          badges[sideName]
        ) : code ? (
          <>
            <Flag code={code} />
            <span>{languageBadge(code)}</span>
          </>
        ) : (
          <Icon name="globe" />
        )}
      </BubbleLanguageButton>
    );
  };

  const modeKey = s.mode === 'tryVoice' ? 'speak' : s.mode;
  const power = (
    <PowerButtons
      opensMain={opensMain}
      translating={translating}
      onPower={() => send(() => setTranslationEnabled(!translating))}
      onMain={() => send(showMainWindow)}
    />
  );

  let content;
  if (compact) {
    const next = nextScope(scope, appCapture);
    const scopeLabel = `${t('scope.label')} ${t(`bubble.scope.${scope}`)}`;
    const scopeTitle = [scopeLabel, t(`scope.${scope}Hint`), ...(next ? [t('bubble.compact.next', { values: { choice: t(`bubble.scope.${next}`) } })] : [])].join(' · ');
    const modeLabel = t('bubble.compact.mode', { values: { mode: t(`modes.${modeKey}`) } });
    const modeTitle = `${modeLabel} · ${translating ? t('modes.lockedWhileOn') : t('bubble.compact.next', { values: { choice: t(`modes.${nextMode(s.mode)}`) } })}`;
    content = (
      <>
        <span class={`ce ${ceClass(status, idleStopped)}`} {...dragRegion} {...hover}>
          {ceIcon(status, idleStopped)}
          <span class="sr-only-text">{words}</span>
          {status.kind === 'live' && (
            <span class="sr-only-text">
              <Timer ms={s.translationElapsedMs} />
            </span>
          )}
        </span>
        <button
          type="button"
          class="cm"
          aria-label={modeLabel}
          title={modeTitle}
          aria-disabled={translating || undefined}
          onClick={() => !translating && send(() => setMode(nextMode(s.mode)))}
        >
          <Icon name={modeIcons[s.mode] ?? 'phone'} />
        </button>
        <div class="lp" role="group" aria-label={groupLabel} {...dragRegion}>
          {langButton(order[0])}
          {s.mode === 'call' ? (
            <button
              type="button"
              class="cf"
              aria-label={scopeLabel}
              title={scopeTitle}
              aria-disabled={next === null || undefined}
              onClick={() => next && send(() => setCallScope(next))}
            >
              <Icon name={scope === 'both' ? 'swap' : 'arrow'} />
            </button>
          ) : (
            <span class="lp-fl" {...dragRegion}>
              <Icon name="arrow" />
            </span>
          )}
          {langButton(order[1])}
        </div>
        {power}
      </>
    );
  } else {
    const fullOrder = sideOrder(direction);
    content = (
      <>
        <span class="grip" {...dragRegion}>
          <Icon name="drag" />
        </span>
        <div class="lp" role="group" aria-label={groupLabel} {...dragRegion}>
          {langButton(fullOrder[0])}
          <span class="lp-fl" {...dragRegion}>
            {direction && <Icon name="arrow" />}
          </span>
          {langButton(fullOrder[1])}
        </div>
        <FullStatus status={status} texts={texts} words={words} tone={tone} idleStopped={idleStopped} snapshot={s} hover={hover} />
        <div class="mini" role="group" aria-label={t('modes.label')}>
          {(['call', 'listen', 'speak'] as const).map((m) => {
            const locked = translating && m !== s.mode;
            return (
              <button
                key={m}
                type="button"
                aria-label={t(`modes.${m}`)}
                title={locked ? `${t(`modes.${m}`)} · ${t('modes.lockedWhileOn')}` : t(`modes.${m}`)}
                aria-pressed={s.mode === m}
                aria-disabled={locked || undefined}
                onClick={() => !locked && m !== s.mode && send(() => setMode(m))}
              >
                <Icon name={modeIcons[m]} />
              </button>
            );
          })}
        </div>
        {s.mode === 'call' && (
          <div class="mini portees" role="group" aria-label={t('scope.label')}>
            {(['both', 'mine', 'other'] as const).map((sc) => (
              <button
                key={sc}
                type="button"
                title={`${t(`bubble.scope.${sc}`)} · ${t(`scope.${sc}Hint`)}`}
                aria-pressed={scope === sc}
                disabled={sc !== 'mine' && !appCapture}
                onClick={() => sc !== scope && send(() => setCallScope(sc))}
              >
                {t(`bubble.scope.${sc}`)}
              </button>
            ))}
          </div>
        )}
        {power}
      </>
    );
  }

  return (
    <div class={above || lifted ? 'bulle-page haut' : 'bulle-page'}>
      <div class={above ? 'bulle-pile haut' : 'bulle-pile'} ref={stack}>
        <div
          ref={pill}
          class={['bulle', compact ? 'compacte' : '', tone ?? ''].filter(Boolean).join(' ')}
          role="toolbar"
          aria-label={t('bubble.label')}
          onKeyDown={pillKeys}
          {...dragRegion}
        >
          {content}
        </div>
        <BubbleLanguagePanel
          open={open}
          pending={changes.pending}
          shown={shownPair}
          roles={roleSetOf(compactDirection)}
          options={options}
          recent={(settings.recentLanguages as string[] | undefined) ?? []}
          favorites={favorites.favorites}
          onToggleFavorite={favorites.toggle}
          onChoose={choose}
          onClose={() => close(true)}
          onConfirm={changes.confirm}
          onCancel={changes.cancel}
          placement={side}
          panelRef={panel}
        />
      </div>
    </div>
  );
}

function ceClass(st: BubbleStatus, idle: boolean): string {
  switch (st.kind) {
    case 'live':
    case 'connecting':
      return 'actif';
    case 'weak':
    case 'untranslated':
      return 'attention';
    case 'notice':
      return st.severe ? 'echec' : 'attention';
    case 'blocked':
      return st.reason === 'impossible' ? 'echec' : 'attention';
    default:
      return idle ? 'attention' : 'pret';
  }
}

function ceIcon(st: BubbleStatus, idle: boolean) {
  switch (st.kind) {
    case 'live':
      return <LevelMeter moving />;
    case 'connecting':
      return <span class="spin" aria-hidden="true" />;
    case 'weak':
    case 'untranslated':
      return <Icon name="warn" />;
    case 'notice':
      return <Icon name={st.severe ? 'err' : 'warn'} />;
    case 'blocked':
      return <Icon name={st.reason === 'impossible' ? 'err' : 'warn'} />;
    default:
      return idle ? <Icon name="moon" /> : <LevelMeter moving={false} />;
  }
}

function FullStatus(props: {
  status: BubbleStatus;
  texts: { text: string; detail: string | null };
  words: string;
  tone: string | null;
  idleStopped: boolean;
  snapshot: Snapshot;
  hover: Record<string, unknown>;
}) {
  const t = useT();
  const { status: st, texts, words } = props;
  // The 144 px area may cut the text: each line is named with its whole words, and the area's title shows them.
  const hidden = texts.detail ? <span class="sr-only-text"> · {texts.detail}</span> : null;
  let inner;
  if (st.kind === 'live' || (st.kind === 'notice' && !st.severe && props.snapshot.translationEnabled)) {
    inner = (
      <>
        {st.kind === 'live' ? (
          <span class="dot" role="img" aria-label={texts.text} />
        ) : (
          <span class="faible-b">
            <Icon name="warn" />
            <span class="sr-only-text">{words}</span>
          </span>
        )}
        <Timer ms={props.snapshot.translationElapsedMs} />
        <ActivityWave directions={['outbound', 'inbound']} class="bulle-onde" role="img" aria-label={t('bubble.activity')} {...dragRegion} />
      </>
    );
  } else if (st.kind === 'connecting') {
    inner = (
      <span class="attente" role="status" aria-label={words}>
        <span class="spin" aria-hidden="true" />
        {texts.text}
      </span>
    );
  } else if (st.kind === 'weak' || st.kind === 'untranslated') {
    inner = (
      <>
        <span class="dot ambre" aria-hidden="true" />
        <span class="faible-b" role="status" aria-label={words}>
          <Icon name="warn" />
          <span class="etat-t">{texts.text}</span>
          {hidden}
        </span>
      </>
    );
  } else if (st.kind === 'blocked' || st.kind === 'notice') {
    const err = props.tone === 'erreur';
    inner = (
      <span class={err ? 'erreur-b' : 'faible-b'} role={err ? 'alert' : 'status'} aria-label={words}>
        <Icon name={err ? 'err' : 'warn'} />
        <span class="etat-t">{texts.text}</span>
        {hidden}
      </span>
    );
  } else if (props.idleStopped) {
    inner = (
      <span class="pret arret" role="status" aria-label={words}>
        <span class="dot ambre" aria-hidden="true" />
        <span class="arret-t">{texts.text}</span>
        {hidden}
      </span>
    );
  } else {
    inner = (
      <span class="pret" role="status" aria-label={words}>
        <span class="pt" aria-hidden="true" />
        {texts.text}
      </span>
    );
  }
  return (
    <div class="etat-b" {...dragRegion} {...props.hover}>
      {inner}
    </div>
  );
}
