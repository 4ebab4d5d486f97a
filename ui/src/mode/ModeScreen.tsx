import { useRef, useState } from 'preact/hooks';
import type { LanguagePair } from '../bridge/commands';
import { useFitToPanel } from '../controls/fit';
import { SegmentedChoice } from '../controls/SegmentedChoice';
import { UpdateNotice } from '../controls/UpdateNotice';
import { useT } from '../i18n';
import { LanguagePairChooser } from '../languages/LanguagePairChooser';
import { Note } from '../shell/Note';
import { TitleBar } from '../shell/TitleBar';
import { assemblyOf, untranslatedView } from '../status/view';
import { effectiveError, engineStore } from '../stores/engine';
import { useStore } from '../stores/store';
import type { Snapshot } from '../stores/types';
import type { IconName } from '../icons/paths';
import { ActivityLanes } from './ActivityLanes';
import { alertsOf, savedUsageNotice } from './alerts';
import { ModeAlerts } from './ModeAlerts';
import { ModeConfig } from './ModeConfig';
import { shownMode, usePendingMode, type TabMode } from './pending';
import { StartBlock } from './start/StartBlock';
import { startLink } from './start/link';
import { startInputs } from './start/model';

const tabs: { value: TabMode; icon: IconName }[] = [
  { value: 'call', icon: 'phone' },
  { value: 'listen', icon: 'head' },
  { value: 'speak', icon: 'mic' },
];

function ModeTabs({ shown, onPick }: { shown: TabMode; onPick: (mode: TabMode) => void }) {
  const t = useT();
  return (
    <SegmentedChoice
      kind="tabs"
      panelId="mode-panel"
      className="modes"
      label={t('modes.label')}
      options={tabs.map((o) => ({ ...o, label: t(`modes.${o.value}`) }))}
      value={shown}
      onChange={onPick}
    />
  );
}

export function ModeScreen() {
  const snapshot = useStore(engineStore, (s) => s.snapshot);
  return snapshot ? <Mode snapshot={snapshot} /> : null;
}

function Mode({ snapshot: s }: { snapshot: Snapshot }) {
  const t = useT();
  const shownError = useStore(engineStore, effectiveError);
  const dismissed = useStore(engineStore, (st) => st.untranslatedDismissed);
  const asked = useStore(startLink, (st) => st.languagesAsked);
  // Only the asks made while this screen stands open the list.
  const askedBefore = useRef(asked);
  const inputs = startInputs(s, shownError, useStore(startLink, (st) => st.pendingMode));
  const { pending, pick } = usePendingMode(startLink, s.mode, s.translationEnabled, shownError !== null || inputs.recordingWaits);
  const [body, setBody] = useState<HTMLElement | null>(null);
  const trial = s.mode === 'tryVoice';
  useFitToPanel(body, 'mode-panel', trial);

  const shown = shownMode(pending, s.mode);
  const assembly = assemblyOf(s);
  const view = inputs.view;
  const live = view.kind === 'live';
  const smooth = live && view.connection === 'ok';
  const pair = (s.settings.languages as LanguagePair | null | undefined) ?? null;
  const rootClass = ['win', 'mode', live ? 'direct' : '', view.kind === 'impossible' ? 'impossible' : ''].filter(Boolean).join(' ');
  const tabsRow = <ModeTabs shown={shown} onPick={pick} />;

  if (trial) {
    return (
      <div class={rootClass}>
        <TitleBar variant="main" />
        <main class="body mode-body" ref={setBody} aria-label={t('tryVoice.inProgress')}>
          {tabsRow}
          <div class="mode-panel" id="mode-panel" role="tabpanel" aria-label={t('modes.call')}>
            <Note>
              <p>{t('tryVoice.inProgress')}</p>
            </Note>
            <UpdateNotice snapshot={s} onError={(code) => engineStore.getState().setError(code)} />
          </div>
        </main>
      </div>
    );
  }

  const alerts = alertsOf({
    view,
    sameLanguage: inputs.sameLanguage,
    untranslated: smooth && pending === null && !dismissed ? untranslatedView(s) : null,
    cableMissing: inputs.cableMissing,
    savedUsage: savedUsageNotice(s),
    shownError,
  });
  return (
    <div class={rootClass}>
      <TitleBar variant="main" />
      <main class="body mode-body" ref={setBody}>
        {tabsRow}
        <div class="mode-panel" id="mode-panel" role="tabpanel" aria-label={t(`modes.${shown}`)}>
          <LanguagePairChooser
            pair={pair}
            recent={(s.settings.recentLanguages as string[] | undefined) ?? []}
            favorites={(s.settings.favoriteLanguages as string[] | undefined) ?? null}
            openTheirs={asked - askedBefore.current}
            confirmChanges={s.translationEnabled}
            roles={shown === 'call' ? 'pair' : shown}
          />
          <ModeConfig snapshot={s} mode={shown} />
          <div class="mode-act">
            {live && pending === null && <ActivityLanes assembly={assembly} pair={pair} output={(s.outbound as { output?: unknown } | undefined)?.output} />}
            <StartBlock />
          </div>
          <ModeAlerts alerts={alerts} snapshot={s} />
        </div>
      </main>
    </div>
  );
}
