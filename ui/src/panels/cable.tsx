import type { ComponentChildren } from 'preact';
import { useEffect, useId, useRef, useState } from 'preact/hooks';
import { cableSetupStatus, installCable, openCablePage } from '../bridge/commands';
import { knownErrorCode } from '../bridge/errors';
import { errorText, useT } from '../i18n';
import { Icon } from '../shell/Icon';
import { Note } from '../shell/Note';

export type CablePresence = 'ready' | 'hidden' | 'absent' | 'unknown';
export interface CableStatus {
  shipped: boolean;
  presence: CablePresence;
}
export interface CableSetup {
  status: CableStatus | null;
  installing: boolean;
  justInstalled: boolean;
  error: string | null;
  install(): void;
  openPage(): void;
}

const presences = new Set(['ready', 'hidden', 'absent', 'unknown']);
const asPresence = (v: unknown): CablePresence | null => (typeof v === 'string' && presences.has(v) ? (v as CablePresence) : null);

function asStatus(v: unknown): CableStatus | null {
  if (typeof v !== 'object' || v === null) return null;
  const r = v as Record<string, unknown>;
  const presence = asPresence(r.presence);
  return presence ? { shipped: r.shipped === true, presence } : null;
}

/** The cable's setup status, asked at creation and whenever the window gets focus back. */
export function useCableSetup(): CableSetup {
  const [status, setStatus] = useState<CableStatus | null>(null);
  const [installing, setInstalling] = useState(false);
  const [justInstalled, setJustInstalled] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  const busy = useRef(false);

  useEffect(() => {
    mounted.current = true;
    const ask = () =>
      cableSetupStatus().then(
        (v) => {
          if (mounted.current) setStatus(asStatus(v));
        },
        () => {},
      );
    ask();
    window.addEventListener('focus', ask);
    return () => {
      mounted.current = false;
      window.removeEventListener('focus', ask);
    };
  }, []);

  return {
    status,
    installing,
    justInstalled,
    error,
    install() {
      if (busy.current) return;
      busy.current = true;
      setInstalling(true);
      setError(null);
      installCable()
        .then(
          (v) => {
            if (!mounted.current) return;
            setJustInstalled(true);
            const presence = asPresence(v) ?? 'unknown';
            setStatus((s) => ({ shipped: s?.shipped ?? true, presence }));
          },
          (e: unknown) => {
            if (mounted.current) setError(knownErrorCode(e));
          },
        )
        .finally(() => {
          busy.current = false;
          if (mounted.current) setInstalling(false);
        });
    },
    openPage() {
      openCablePage().catch((e: unknown) => {
        if (mounted.current) setError(knownErrorCode(e));
      });
    },
  };
}

const quiet = new Set(['cable_declined', 'cable_busy', 'cable_closing']);
const pageCodes = new Set(['cable_not_shipped', 'cable_untrusted', 'cable_failed']);

export function CableAlert({ code }: { code: string }) {
  const info = quiet.has(code);
  return (
    <p class={info ? 'cable-alert' : 'cable-alert err'} role={info ? 'status' : 'alert'}>
      <Icon name={info ? 'info' : 'err'} />
      <span>{errorText(code)}</span>
    </p>
  );
}

/** What the user can do about the cable now: install it, get it from its page, or restart. */
export function CableSetupBlock({ setup, short, children }: { setup: CableSetup; short?: boolean; children?: ComponentChildren }) {
  const t = useT();
  const restart = useRef<HTMLDivElement>(null);
  const presence = setup.status?.presence ?? null;
  useEffect(() => {
    if (presence === 'hidden' && setup.justInstalled) restart.current?.focus();
  }, [presence, setup.justInstalled]);

  if (presence === null || presence === 'ready') return <>{children}</>;
  if (presence === 'hidden') {
    return (
      <div class="cable-setup">
        <div class="cable-restart" ref={restart} tabIndex={-1} role="status">
          <Icon name="refresh" />
          <span>{t(short ? 'cable.restartShort' : 'cable.restart')}</span>
        </div>
        {children}
      </div>
    );
  }
  const installable = setup.status!.shipped && presence === 'absent';
  const showPage = !installable || (setup.error !== null && pageCodes.has(setup.error));
  const about = installable ? (short ? 'cable.aboutShort' : 'cable.about') : short ? 'cable.aboutPageShort' : 'cable.aboutPage';
  return (
    <div class="cable-setup">
      <p>{t(about)}</p>
      <div class="cable-actions">
        {installable && (
          <button
            type="button"
            class="btn"
            aria-disabled={setup.installing || undefined}
            onClick={() => {
              if (!setup.installing) setup.install();
            }}
          >
            {setup.installing ? <span class="spin" aria-hidden="true" /> : <Icon name="cable" />}
            {t(setup.installing ? 'cable.installing' : 'cable.install')}
          </button>
        )}
        {showPage && (
          <button type="button" class={installable ? 'btn ghost' : 'btn sec'} onClick={() => setup.openPage()}>
            <Icon name="ext" />
            {t('cable.openPage')}
          </button>
        )}
        {children}
      </div>
      {setup.error && <CableAlert code={setup.error} />}
    </div>
  );
}

const guideSteps = ['install', 'restart', 'select', 'check'] as const;
export type GuideStep = (typeof guideSteps)[number];

export function CableGuide({ from }: { from: GuideStep }) {
  const t = useT();
  const id = useId();
  return (
    <section class="guide" aria-labelledby={id}>
      <h3 id={id}>{t('audio.howTo')}</h3>
      <ol class="etapes">
        {guideSteps.slice(guideSteps.indexOf(from)).map((s) => (
          <li key={s}>{t(`audio.guide.${s}`)}</li>
        ))}
      </ol>
    </section>
  );
}

export function CablePanel({ guide, framed, children }: { guide?: boolean; framed?: boolean; children?: ComponentChildren }) {
  const setup = useCableSetup();
  const presence = setup.status?.presence ?? null;
  const block = <CableSetupBlock setup={setup}>{children}</CableSetupBlock>;
  return (
    <div class="cable-panel">
      {framed && presence !== null && presence !== 'ready' ? (
        <Note tone="warn" className="cable-frame">
          {block}
        </Note>
      ) : (
        block
      )}
      {guide && <CableGuide from={presence === 'hidden' ? 'restart' : 'install'} />}
    </div>
  );
}
