// Init-script bundle for the page states that no screen shows yet: renders one fixture of the
// shared controls and set-up panels into the real style sheet, in the window frame.
import { render, type ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { DropdownList } from '../../src/controls/DropdownList';
import { ErrorNote } from '../../src/controls/ErrorNote';
import { SegmentedChoice } from '../../src/controls/SegmentedChoice';
import { SettingRow } from '../../src/controls/SettingRow';
import { Slider } from '../../src/controls/Slider';
import { Switch } from '../../src/controls/Switch';
import { UpdateNotice } from '../../src/controls/UpdateNotice';
import { Flag } from '../../src/flags/Flag';
import { applyUiLanguage, useT } from '../../src/i18n';
import { startLink } from '../../src/mode/start/link';
import { StartBlock } from '../../src/mode/start/StartBlock';
import { iconNames } from '../../src/icons/paths';
import { LanguagePairChooser } from '../../src/languages/LanguagePairChooser';
import { ApiKeyAssistant } from '../../src/panels/ApiKeyAssistant';
import { CablePanel } from '../../src/panels/cable';
import { VoiceTrialPanel } from '../../src/panels/VoiceTrialPanel';
import { Icon } from '../../src/shell/Icon';
import { Note } from '../../src/shell/Note';
import { TitleBar } from '../../src/shell/TitleBar';
import { applyTheme } from '../../src/shell/theme';
import { engineStore } from '../../src/stores/engine';
import type { Snapshot } from '../../src/stores/types';
import appIcon from '../../src/images/app-icon.svg';
import wordmarkDark from '../../src/images/wordmark-dark.svg';
import wordmarkLight from '../../src/images/wordmark-light.svg';

export interface GalleryChoice {
  fixture: string;
  theme: 'dark' | 'light';
  lang: 'en' | 'fr';
  snapshot?: Snapshot;
}

function Frame({ children }: { children: ComponentChildren }) {
  return (
    <div class="win">
      <TitleBar variant="simple" />
      <main class="body">
        <div class="contenu">{children}</div>
      </main>
    </div>
  );
}

function Controls() {
  const t = useT();
  const [scope, setScope] = useState('both');
  const [theme, setTheme] = useState('system');
  const [on, setOn] = useState(true);
  const [volume, setVolume] = useState(70);
  return (
    <>
      <h1>{t('settings.nav.general')}</h1>
      <div class="group first">
        <SettingRow icon="phone" title={t('settings.general.mode')} titleId="row-scope" hint={t('settings.general.modeHint')} hintId="row-scope-hint">
          <SegmentedChoice
            labelledBy="row-scope"
            value={scope}
            onChange={setScope}
            options={[
              { value: 'both', label: t('modes.call') },
              { value: 'mine', label: t('modes.listen') },
              { value: 'other', label: t('modes.speak'), soon: true },
            ]}
          />
        </SettingRow>
        <SettingRow icon="moon" title={t('settings.general.theme')} titleId="row-theme">
          <DropdownList
            className="ligne-sel"
            labelledBy="row-theme"
            value={theme}
            onChange={setTheme}
            options={[
              { value: 'system', label: t('settings.general.themeSystem') },
              { value: 'dark', label: t('settings.general.themeDark') },
              { value: 'light', label: t('settings.general.themeLight') },
            ]}
          />
        </SettingRow>
        <SettingRow icon="refresh" title={t('updates.check')} titleId="row-updates" hint={t('updates.checkHint')} hintId="row-updates-hint">
          <Switch on={on} onChange={setOn} labelledBy="row-updates" describedBy="row-updates-hint" />
        </SettingRow>
        <SettingRow icon="speaker" title={t('settings.nav.audio')} titleId="row-volume">
          <Slider value={volume} onChange={setVolume} labelledBy="row-volume" valueText={(v) => t('audio.percent', { values: { value: v } })} />
        </SettingRow>
      </div>
    </>
  );
}

function Notes({ snapshot }: { snapshot: Snapshot }) {
  const t = useT();
  return (
    <div style={{ display: 'grid', gap: '10px' }}>
      <UpdateNotice snapshot={snapshot} onError={() => {}} />
      <ErrorNote code="network" onDismiss={() => {}} />
      <Note tone="warn">
        <p>{t('tryVoice.tooLong', { values: { seconds: 20 } })}</p>
      </Note>
      <Note tone="ok">
        <p>
          <strong>{t('apiKey.accepted')}</strong>
        </p>
        <p>{t('apiKey.acceptedHint')}</p>
      </Note>
      <Note>
        <p>{t('updates.checkHint')}</p>
      </Note>
    </div>
  );
}

function Images() {
  return (
    <div style={{ display: 'grid', gap: '16px' }}>
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: '14px' }}>
        {iconNames.map((n) => (
          <span key={n} title={n} style={{ display: 'grid', placeItems: 'center', width: '32px', height: '32px', transform: 'scale(1.5)' }}>
            <Icon name={n} />
          </span>
        ))}
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: '16px' }}>
        <img src={appIcon} alt="" width={64} height={64} />
        <img class="only-dark" src={wordmarkDark} alt="Quorel" width={240} height={64} />
        <img class="only-light" src={wordmarkLight} alt="Quorel" width={240} height={64} />
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: '10px' }}>
        {['US', 'FR', 'GB', 'AC', 'TA', 'XA', 'JP', 'BR', null].map((r) => (
          <Flag key={r ?? 'none'} region={r} />
        ))}
      </div>
    </div>
  );
}

/** What the accessibility pass must catch: a nameless button and a focus that shows nothing. */
function Faults() {
  return (
    <p>
      <button type="button" class="btn">
        <Icon name="gear" />
      </button>
      <span tabIndex={0} role="button" aria-label="Quiet" style={{ outline: 'none' }}>
        Quiet
      </span>
    </p>
  );
}

function Pair({ snapshot }: { snapshot: Snapshot }) {
  const settings = snapshot.settings as { languages?: { mine: string | null; theirs: string | null }; favoriteLanguages?: string[]; recentLanguages?: string[] };
  const roles = snapshot.mode === 'listen' ? 'listen' : snapshot.mode === 'speak' ? 'speak' : 'pair';
  // Room below the row, where the open menu stands.
  return (
    <div style={{ minHeight: '420px' }}>
      <LanguagePairChooser
        pair={settings.languages ?? null}
        recent={settings.recentLanguages ?? []}
        favorites={settings.favoriteLanguages ?? []}
        confirmChanges={snapshot.translationEnabled}
        roles={roles}
      />
    </div>
  );
}

const run = (c: () => Promise<unknown>) => void c().catch(() => {});

/** The start block over the fixture's snapshot, with the shown error and the pending mode it needs. */
function startBlock(snapshot: Snapshot, lastError: string | null = null, pendingMode: 'listen' | null = null) {
  engineStore.setState({ snapshot, lastError });
  startLink.setState({ pendingMode });
  return (
    <div class="mode-act">
      <StartBlock />
    </div>
  );
}

const fixtures: Record<string, (s: Snapshot) => ComponentChildren> = {
  controls: () => <Controls />,
  notes: (s) => <Notes snapshot={s} />,
  images: () => <Images />,
  'key-choice': () => <ApiKeyAssistant hadKey={false} slotChoice onCancel={() => {}} />,
  'key-paid': () => <ApiKeyAssistant hadKey initialSlot="paid" />,
  'key-free': () => <ApiKeyAssistant hadKey={false} />,
  trial: (s) => <VoiceTrialPanel snapshot={s} run={run} />,
  cable: () => <CablePanel guide framed />,
  'cable-short': () => <CablePanel />,
  faults: () => <Faults />,
  pair: (s) => <Pair snapshot={s} />,
  start: (s) => startBlock(s),
  'start-device-error': (s) => startBlock(s, 'device_lost'),
  'start-busy': (s) => startBlock(s, null, 'listen'),
};

const choice = (window as unknown as { __gallery: GalleryChoice }).__gallery;
document.addEventListener('DOMContentLoaded', () => {
  applyUiLanguage(choice.lang);
  applyTheme(choice.theme, false);
  const snapshot = choice.snapshot ?? { translationEnabled: false, translationElapsedMs: 0, mode: 'call', settings: {} };
  render(<Frame>{fixtures[choice.fixture](snapshot)}</Frame>, document.getElementById('root')!);
});
