import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { fitMain, setTranslationEnabled } from '../../bridge/commands';
import { knownErrorCode } from '../../bridge/errors';
import { ErrorNote } from '../../controls/ErrorNote';
import { useT } from '../../i18n';
import type { IconName } from '../../icons/paths';
import { Icon } from '../../shell/Icon';
import { usePageEscape } from '../../shell/settle';
import { TitleBar } from '../../shell/TitleBar';
import { effectiveError, engineStore } from '../../stores/engine';
import { pageStore, sectionIds, type SectionId, type SettingsPage } from '../../stores/page';
import { useStore } from '../../stores/store';
import type { Snapshot } from '../../stores/types';
import { AudioSection } from './AudioSection';
import { GeneralSection } from './GeneralSection';
import { KeySection } from './KeySection';
import { TryVoiceSection } from './TryVoiceSection';
import { UsagePage } from './UsagePage';
import { VoiceSection } from './VoiceSection';

export const wideQuery = '(min-width: 680px)';

const sectionIcons: Record<SectionId, IconName> = {
  general: 'sliders',
  tryVoice: 'wave',
  audio: 'head',
  voice: 'speaker',
  key: 'key',
  usage: 'chart',
};

const sections = new Set<string>(sectionIds);

/** A section the native side asked for, or the menu when the name is not one of ours. */
export const sectionOrMenu = (name: string): Exclude<SettingsPage, null> => (sections.has(name) ? (name as SectionId) : 'menu');

export function useWide(): boolean {
  const [wide, setWide] = useState(() => window.matchMedia(wideQuery).matches);
  useEffect(() => {
    const query = window.matchMedia(wideQuery);
    const follow = () => setWide(query.matches);
    follow();
    query.addEventListener('change', follow);
    return () => query.removeEventListener('change', follow);
  }, []);
  return wide;
}

function LiveStrip() {
  const t = useT();
  const stop = () => setTranslationEnabled(false).catch((e: unknown) => engineStore.getState().setError(knownErrorCode(e)));
  return (
    <div class="reg-direct" role="status">
      <span class="dot" />
      <span>{t('settings.live')}</span>
      <button type="button" class="btn sec" onClick={stop}>
        {t('start.stop')}
      </button>
    </div>
  );
}

function SettingsMenu({ last }: { last: SectionId | null }) {
  const t = useT();
  const list = useRef<HTMLElement>(null);
  useEffect(() => {
    const index = last ? sectionIds.indexOf(last) : 0;
    list.current?.querySelectorAll<HTMLButtonElement>('button')[index]?.focus({ preventScroll: true });
  }, []);
  const { open } = pageStore.getState();
  return (
    <nav aria-label={t('settings.sections')} ref={list}>
      <ul class="reg-menu">
        {sectionIds.map((id) => (
          <li key={id}>
            <button type="button" onClick={() => open(id)}>
              <span class="reg-menu-ic">
                <Icon name={sectionIcons[id]} />
              </span>
              <strong>{t(`settings.nav.${id}`)}</strong>
              <small>{t(`settings.about.${id}`)}</small>
              <Icon name="chev" />
            </button>
          </li>
        ))}
      </ul>
    </nav>
  );
}

function SettingsNav({ current }: { current: SectionId }) {
  const t = useT();
  const { open } = pageStore.getState();
  return (
    <nav class="nav" aria-label={t('settings.sections')}>
      {sectionIds.map((id) => (
        <button key={id} type="button" aria-current={id === current ? 'page' : undefined} onClick={() => open(id)}>
          <Icon name={sectionIcons[id]} />
          {t(`settings.nav.${id}`)}
        </button>
      ))}
    </nav>
  );
}

function SectionRouter({ section, snapshot }: { section: SectionId; snapshot: Snapshot }) {
  const { open } = pageStore.getState();
  const busy = snapshot.translationEnabled || snapshot.mode === 'tryVoice';
  switch (section) {
    case 'general':
      return <GeneralSection snapshot={snapshot} replayBlocked={busy} />;
    case 'tryVoice':
      return <TryVoiceSection snapshot={snapshot} />;
    case 'audio':
      return <AudioSection snapshot={snapshot} />;
    case 'voice':
      return <VoiceSection snapshot={snapshot} onKey={() => open('key')} onTryVoice={() => open('tryVoice')} />;
    case 'key':
      return <KeySection apiKeys={snapshot.apiKeys} busy={busy && snapshot.outbound?.state?.name !== 'blocked'} />;
    case 'usage':
      return <UsagePage snapshot={snapshot} onKey={() => open('key')} />;
  }
}

export function SettingsOverlay({ page }: { page: Exclude<SettingsPage, null> }) {
  const snapshot = useStore(engineStore, (s) => s.snapshot);
  const error = useStore(engineStore, effectiveError);
  const wide = useWide();
  const content = useRef<HTMLDivElement>(null);
  const last = useRef<SectionId | null>(null);
  const shown: SectionId | null = page === 'menu' ? (wide ? 'general' : null) : page;
  const { open, close } = pageStore.getState();
  const back = () => (shown !== null && !wide ? open('menu') : close());
  usePageEscape(true, back);

  useEffect(() => {
    fitMain(640).catch(() => {});
  }, []);

  useLayoutEffect(() => {
    const area = content.current;
    if (!area) return;
    area.scrollTop = 0;
    if (document.activeElement === document.body || document.activeElement === null) area.focus({ preventScroll: true });
    if (shown !== null) last.current = shown;
  }, [shown]);

  if (!snapshot) return null;
  return (
    <div class="win reg">
      <TitleBar variant="settings" onBack={back} />
      {snapshot.translationEnabled && <LiveStrip />}
      <div class="cadre">
        {wide && shown !== null && <SettingsNav current={shown} />}
        <div class="contenu" ref={content} tabIndex={-1}>
          <div key={shown ?? 'menu'} class={shown === null ? 'reg-page liste' : 'reg-page'}>
            <ErrorNote code={error} onDismiss={() => engineStore.getState().setError(null)} />
            {shown === null ? <SettingsMenu last={last.current} /> : <SectionRouter section={shown} snapshot={snapshot} />}
          </div>
        </div>
      </div>
    </div>
  );
}
