import type { ComponentChildren, RefObject } from 'preact';
import { useEffect, useId, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { fitMain, setConsentAccepted, setLanguages, setMode, setOnboardingDone } from '../../bridge/commands';
import { knownErrorCode } from '../../bridge/errors';
import { ErrorNote } from '../../controls/ErrorNote';
import { useT } from '../../i18n';
import appIcon from '../../images/app-icon.svg';
import wordmarkDark from '../../images/wordmark-dark.svg';
import wordmarkLight from '../../images/wordmark-light.svg';
import { canonicalOrSelf, systemLanguages } from '../../languages/catalog';
import { SameLanguageNote } from '../../languages/LanguageConfirm';
import { LanguageField } from '../../languages/LanguageField';
import { LanguageMenu } from '../../languages/LanguageMenu';
import { useLanguageFavorites } from '../../languages/pairState';
import { ApiKeyAssistant, KeyAcceptedNote } from '../../panels/ApiKeyAssistant';
import { CableGuide, CablePanel } from '../../panels/cable';
import { VoiceTrialPanel } from '../../panels/VoiceTrialPanel';
import { Icon } from '../../shell/Icon';
import { Note } from '../../shell/Note';
import { TitleBar } from '../../shell/TitleBar';
import { useWatchDismiss } from '../../shell/watchDismiss';
import { useCatalog } from '../../stores/catalog';
import { pageStore } from '../../stores/page';
import { useStore } from '../../stores/store';
import type { Snapshot } from '../../stores/types';
import { LanguagePairChooser, useLanguageOptions } from '../../languages/LanguagePairChooser';
import { startingPair, stepIds, storedPair, type Step } from './start';

interface StepContext {
  heading: RefObject<HTMLHeadingElement>;
  attempt: (operation: () => Promise<unknown>, then?: () => void) => void;
  error: ComponentChildren;
  go: (step: Step) => void;
  later: (() => void) | null;
}

interface Foot {
  missing?: string | null;
  back?: Step;
  later?: boolean;
  main: ComponentChildren;
}

function Footer({ ctx, foot }: { ctx: StepContext; foot: Foot }) {
  const t = useT();
  return (
    <footer class="onb-pied">
      {ctx.error}
      <p id="onb-missing" class="onb-manque">
        {foot.missing ?? ''}
      </p>
      <div class="btns">
        {foot.back !== undefined && (
          <button type="button" class="btn ghost" onClick={() => ctx.go(foot.back!)}>
            {t('onboarding.actions.back')}
          </button>
        )}
        {foot.later && ctx.later && (
          <button type="button" class="btn sec" onClick={ctx.later}>
            {t('onboarding.actions.later')}
          </button>
        )}
        {foot.main}
      </div>
    </footer>
  );
}

function Main(props: { label: string; onClick: () => void; disabled?: boolean; secondary?: boolean }) {
  return (
    <button
      type="button"
      class={props.secondary ? 'btn sec large' : 'btn'}
      aria-describedby="onb-missing"
      disabled={props.disabled}
      onClick={props.onClick}
    >
      {props.label}
    </button>
  );
}

function WelcomeStep({ ctx }: { ctx: StepContext }) {
  const t = useT();
  return (
    <div class="onb-accueil">
      <img class="onb-ic" src={appIcon} alt="" />
      <img class="onb-nom only-dark" src={wordmarkDark} alt="Quorel" />
      <img class="onb-nom only-light" src={wordmarkLight} alt="Quorel" />
      <h1 ref={ctx.heading} tabIndex={-1}>
        {t('onboarding.welcome.title')}
      </h1>
      <p>{t('onboarding.welcome.text')}</p>
      <button type="button" class="btn lg" onClick={() => ctx.go(1)}>
        {t('onboarding.welcome.start')}
      </button>
      <small>{t('onboarding.welcome.duration')}</small>
    </div>
  );
}

type Side = 'mine' | 'theirs';

function LanguagesStep({ ctx, snapshot }: { ctx: StepContext; snapshot: Snapshot }) {
  const t = useT();
  const catalog = useCatalog();
  const options = useLanguageOptions();
  const [start] = useState(() => startingPair(snapshot, catalog, systemLanguages()));
  const [pair, setPair] = useState({ mine: start.mine, theirs: start.theirs });
  const [suggested, setSuggested] = useState(start.suggested);
  const [open, setOpen] = useState<Side | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const fields = { mine: useRef<HTMLButtonElement>(null), theirs: useRef<HTMLButtonElement>(null) };
  const favorites = useLanguageFavorites(Array.isArray(snapshot.settings.favoriteLanguages) ? (snapshot.settings.favoriteLanguages as string[]) : null);
  const close = (refocus: boolean) => {
    const side = open;
    setOpen(null);
    if (refocus && side) fields[side].current?.focus();
  };
  useWatchDismiss(open !== null, (target) => root.current?.contains(target as Node) ?? false, (reason) => close(reason === 'escape'));
  const choose = (side: Side, code: string) => {
    setOpen(null);
    fields[side].current?.focus();
    setPair((p) => ({ ...p, [side]: code }));
    if (side === 'mine') setSuggested(false);
  };
  const missing =
    pair.mine === null && pair.theirs === null
      ? t('onboarding.languages.missingBoth')
      : pair.mine === null
        ? t('onboarding.languages.missingMine')
        : pair.theirs === null
          ? t('onboarding.languages.missingTheirs')
          : null;
  const complete = pair.mine !== null && pair.theirs !== null;
  const stored = storedPair(snapshot);
  const save = (then: () => void) => {
    if (!complete || (stored && stored.mine === pair.mine && stored.theirs === pair.theirs)) return then();
    ctx.attempt(() => setLanguages({ mine: pair.mine, theirs: pair.theirs }), then);
  };
  const recent = Array.isArray(snapshot.settings.recentLanguages) ? (snapshot.settings.recentLanguages as string[]) : [];
  const field = (side: Side) => (
    <LanguageField
      idPrefix={`lang-${side}`}
      label={t(`languages.${side}`)}
      code={pair[side]}
      options={options}
      open={open === side}
      buttonRef={fields[side]}
      describedBy={side === 'mine' && suggested ? 'onb-mine-suggested' : undefined}
      onClick={() => setOpen(open === side ? null : side)}
      content={
        side === 'mine' && suggested ? (
          <small id="onb-mine-suggested" class="onb-suggere">
            <Icon name="check" />
            {t('onboarding.languages.suggested')}
          </small>
        ) : undefined
      }
    />
  );
  return (
    <>
      <div class="onb-defile">
        <h1 ref={ctx.heading} tabIndex={-1}>
          {t('onboarding.languages.title')}
        </h1>
        <p class="intro">{t('onboarding.languages.intro')}</p>
        <div
          class="langs"
          ref={root}
          onFocusOut={(e) => {
            if (open && !root.current?.contains(e.relatedTarget as Node | null)) close(false);
          }}
        >
          {field('mine')}
          {field('theirs')}
          {open && (
            <LanguageMenu
              key={open}
              id={`lang-${open}-list`}
              label={t(`languages.${open}`)}
              options={options}
              recent={recent}
              favorites={favorites.favorites}
              onToggleFavorite={favorites.toggle}
              selected={pair[open] === null ? null : canonicalOrSelf(pair[open]!)}
              onChoose={(code) => choose(open, code)}
              onClose={() => close(true)}
            />
          )}
        </div>
        {complete && canonicalOrSelf(pair.mine!) === canonicalOrSelf(pair.theirs!) && <SameLanguageNote />}
      </div>
      <Footer
        ctx={{ ...ctx, later: ctx.later && (() => (complete ? save(ctx.later!) : ctx.later!())) }}
        foot={{ missing, back: 0, later: true, main: <Main label={t('onboarding.actions.next')} disabled={missing !== null} onClick={() => save(() => ctx.go(2))} /> }}
      />
    </>
  );
}

function ConnectionStep({ ctx, snapshot }: { ctx: StepContext; snapshot: Snapshot }) {
  const t = useT();
  const [checking, setChecking] = useState(false);
  const [slot, setSlot] = useState<'free' | 'paid'>('free');
  const [accepted, setAccepted] = useState(false);
  const [consent, setConsent] = useState(snapshot.settings.consentAccepted === true);
  const ids = useId();
  const ready = (snapshot.apiKeyPresent === true && !checking) || accepted;
  const wasReady = useRef(ready);
  useEffect(() => {
    if (ready && !wasReady.current && accepted) ctx.heading.current?.focus();
    wasReady.current = ready;
  }, [ready]);
  const missing = !ready ? t('onboarding.connection.missingKey') : !consent ? t('onboarding.connection.missingConsent') : null;
  const next = () => {
    if (snapshot.settings.consentAccepted === true) return ctx.go(3);
    ctx.attempt(() => setConsentAccepted(true), () => ctx.go(3));
  };
  return (
    <>
      <div class="onb-defile">
        <h1 ref={ctx.heading} tabIndex={-1}>
          {t(ready ? 'onboarding.connection.readyTitle' : 'onboarding.connection.title')}
        </h1>
        {ready ? (
          <>
            <p class="intro">{t('onboarding.connection.readyIntro')}</p>
            <KeyAcceptedNote />
            <section class="onb-accord" aria-labelledby={`${ids}-c`}>
              <h2 id={`${ids}-c`}>{t('onboarding.consent.title')}</h2>
              <label class="case">
                <input type="checkbox" checked={consent} onChange={(e) => setConsent((e.currentTarget as HTMLInputElement).checked)} />
                {t('onboarding.consent.accept')}
              </label>
            </section>
          </>
        ) : (
          <>
            <ApiKeyAssistant
              hadKey={false}
              slotChoice
              onSlotChange={setSlot}
              onStart={() => setChecking(true)}
              onFail={() => setChecking(false)}
              onDone={() => {
                setAccepted(true);
                setChecking(false);
              }}
            />
            {slot === 'free' && <Note>{t('apiKey.paidLater')}</Note>}
          </>
        )}
      </div>
      <Footer
        ctx={ctx}
        foot={{
          missing: checking ? null : missing,
          back: 1,
          later: !checking,
          main: <Main label={t('onboarding.actions.next')} disabled={missing !== null} onClick={next} />,
        }}
      />
    </>
  );
}

function TryVoiceStep({ ctx, snapshot, started }: { ctx: StepContext; snapshot: Snapshot; started: { current: boolean } }) {
  const t = useT();
  const [played, setPlayed] = useState(false);
  const phase = (snapshot.sentence as { phase?: string } | undefined)?.phase;
  useEffect(() => {
    if (snapshot.mode === 'tryVoice' && phase === 'playing') setPlayed(true);
  }, [snapshot.mode, phase]);
  const pair = storedPair(snapshot);
  return (
    <>
      <div class="onb-defile">
        <h1 ref={ctx.heading} tabIndex={-1}>
          {t('onboarding.tryVoice.title')}
        </h1>
        <p class="intro">{t('onboarding.tryVoice.intro')}</p>
        <VoiceTrialPanel
          snapshot={snapshot}
          run={(command) => ctx.attempt(command)}
          onModeSwitch={(mode) => {
            started.current = mode === 'tryVoice';
          }}
          picker={
            <LanguagePairChooser
              pair={pair}
              recent={Array.isArray(snapshot.settings.recentLanguages) ? (snapshot.settings.recentLanguages as string[]) : []}
              favorites={Array.isArray(snapshot.settings.favoriteLanguages) ? (snapshot.settings.favoriteLanguages as string[]) : null}
            />
          }
        />
      </div>
      <Footer
        ctx={ctx}
        foot={{
          back: 2,
          main: played ? (
            <Main label={t('onboarding.actions.next')} onClick={() => ctx.go(4)} />
          ) : (
            <Main secondary label={t('onboarding.actions.skip')} onClick={() => ctx.go(4)} />
          ),
        }}
      />
    </>
  );
}

function CallsStep({ ctx, snapshot }: { ctx: StepContext; snapshot: Snapshot }) {
  const t = useT();
  const mic = ((snapshot.devices as Record<string, unknown> | undefined)?.virtualMic ?? {}) as Record<string, unknown>;
  const ready = mic.status === 'ready';
  const finish = () => ctx.attempt(() => setOnboardingDone(true));
  return (
    <>
      <div class="onb-defile">
        <h1 ref={ctx.heading} tabIndex={-1}>
          {t('onboarding.calls.title')}
        </h1>
        <p class="intro">{t('onboarding.calls.intro')}</p>
        <Note tone={ready ? 'ok' : 'warn'} role="status">
          <p>
            <strong>{t(ready ? 'onboarding.calls.ready' : 'onboarding.calls.missing')}</strong>
          </p>
          <p>{t(ready ? 'onboarding.calls.readyHint' : 'onboarding.calls.missingHint')}</p>
        </Note>
        {ready && mic.isDefaultMicrophone === true && <Note tone="warn">{t('audio.cableIsDefault')}</Note>}
        {ready ? <CableGuide from="select" /> : <CablePanel guide />}
      </div>
      <Footer
        ctx={ctx}
        foot={{
          back: 3,
          main: ready ? (
            <Main label={t('onboarding.actions.finish')} onClick={finish} />
          ) : (
            <Main secondary label={t('onboarding.actions.later')} onClick={finish} />
          ),
        }}
      />
    </>
  );
}

function StepList({ step }: { step: Step }) {
  const t = useT();
  return (
    <ol class="onb-steps" aria-label={t('onboarding.steps.label')}>
      {stepIds.map((id, i) => {
        const n = i + 1;
        const done = n < step;
        return (
          <li key={id} class={done ? 'onb-st fait' : n === step ? 'onb-st on' : 'onb-st'} aria-current={n === step ? 'step' : undefined}>
            <span class="onb-st-t">
              <span class="onb-n" aria-hidden="true">
                {done ? <Icon name="check" /> : n}
              </span>
              {t(`onboarding.steps.${id}`)}
              {done && <span class="sr-only-text">{t('onboarding.steps.done')}</span>}
            </span>
            {n < stepIds.length && <span class="onb-trait" aria-hidden="true" />}
          </li>
        );
      })}
    </ol>
  );
}

export function OnboardingFlow({ snapshot, start, postpone }: { snapshot: Snapshot; start: Step; postpone: () => void }) {
  const [step, setStep] = useState<Step>(start);
  const [error, setError] = useState<string | null>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  const trialStarted = useRef(false);
  const mounted = useRef(true);
  const settingsOpen = useStore(pageStore, (s) => s.page !== null);

  useEffect(() => {
    fitMain(640).catch(() => {});
    return () => {
      mounted.current = false;
    };
  }, []);
  const endTrial = () => {
    if (!trialStarted.current) return;
    trialStarted.current = false;
    setMode('call').catch(() => {});
  };
  useEffect(() => {
    if (settingsOpen) endTrial();
  }, [settingsOpen]);
  const moved = useRef(start !== 0);
  useLayoutEffect(() => {
    if (moved.current) heading.current?.focus();
    moved.current = false;
  }, [step]);

  const go = (next: Step) => {
    endTrial();
    setError(null);
    moved.current = true;
    setStep(next);
  };
  const attempt = (operation: () => Promise<unknown>, then?: () => void) => {
    setError(null);
    operation().then(
      () => {
        if (mounted.current) then?.();
      },
      (e: unknown) => {
        if (mounted.current) setError(knownErrorCode(e));
      },
    );
  };
  const later =
    (step === 1 || step === 2) && snapshot.apiKeyPresent !== true
      ? () => {
          endTrial();
          postpone();
        }
      : null;
  const ctx: StepContext = { heading, attempt, go, later, error: <ErrorNote code={error} onDismiss={() => setError(null)} /> };
  return (
    <div class="win onb">
      <TitleBar variant="simple" brand={step !== 0} />
      <main class="body onb-corps">
        {step === 0 ? (
          <WelcomeStep ctx={ctx} />
        ) : (
          <>
            <StepList step={step} />
            <div class="onb-page" key={step}>
              {step === 1 && <LanguagesStep ctx={ctx} snapshot={snapshot} />}
              {step === 2 && <ConnectionStep ctx={ctx} snapshot={snapshot} />}
              {step === 3 && <TryVoiceStep ctx={ctx} snapshot={snapshot} started={trialStarted} />}
              {step === 4 && <CallsStep ctx={ctx} snapshot={snapshot} />}
            </div>
          </>
        )}
      </main>
    </div>
  );
}
