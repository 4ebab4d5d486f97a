import { dismissUsageReset, setLanguages, type LanguagePair } from '../bridge/commands';
import { knownErrorCode } from '../bridge/errors';
import { ErrorNote } from '../controls/ErrorNote';
import { UpdateNotice } from '../controls/UpdateNotice';
import { translator, useT } from '../i18n';
import { SameLanguageNote } from '../languages/LanguageConfirm';
import { plainName } from '../languages/names';
import { CableSetupBlock, useCableSetup } from '../panels/cable';
import { Note } from '../shell/Note';
import type { UntranslatedView } from '../status/view';
import { engineStore } from '../stores/engine';
import { pageStore } from '../stores/page';
import type { Snapshot } from '../stores/types';
import type { Alert } from './alerts';

const showError = (failure: unknown) => engineStore.getState().setError(knownErrorCode(failure));
const openAudio = () => pageStore.getState().open('audio');

function UntranslatedNotice({ view, pair }: { view: UntranslatedView; pair: LanguagePair }) {
  const t = useT();
  const name = (code: string | null) => (code === null ? '' : plainName(code, translator.language));
  const inboundFirst = view.ways[0].direction === 'inbound';
  const from = name(inboundFirst ? pair.mine : pair.theirs);
  const to = name(inboundFirst ? pair.theirs : pair.mine);
  const swapped = view.swapped;
  return (
    <Note tone="warn" role="status" className="untranslated" onDismiss={() => engineStore.getState().dismissUntranslated()}>
      {view.ways.map((w) => (
        <p key={w.direction}>{t(`untranslated.${w.direction}`, { values: { language: name(w.language) } })}</p>
      ))}
      {swapped && (
        <button type="button" class="lien" onClick={() => void setLanguages(swapped).catch(showError)}>
          {t('untranslated.swap', { values: { from, to } })}
        </button>
      )}
    </Note>
  );
}

function CableMissingNotice() {
  const t = useT();
  const setup = useCableSetup();
  return (
    <Note tone="warn" className="cable-missing">
      {setup.status?.presence !== 'hidden' && <p>{t('voice.cableMissing')}</p>}
      <CableSetupBlock setup={setup} short>
        <button type="button" class="lien" onClick={openAudio}>
          {t('voice.audioSettings')}
        </button>
      </CableSetupBlock>
    </Note>
  );
}

function SavedUsageNote({ notice }: { notice: 'capUnread' | 'capReset' }) {
  const t = useT();
  if (notice === 'capUnread') {
    return (
      <Note role="status">
        <p>{t('usage.saved.capUnread')}</p>
      </Note>
    );
  }
  return (
    <Note role="status" onDismiss={() => void dismissUsageReset().catch(showError)}>
      <p>{t('usage.saved.capReset')}</p>
    </Note>
  );
}

export function ModeAlerts({ alerts, snapshot }: { alerts: Alert[]; snapshot: Snapshot }) {
  const pair = (snapshot.settings.languages as LanguagePair | null | undefined) ?? { mine: null, theirs: null };
  return (
    <div class="mode-alerts">
      {alerts.map((a) => {
        switch (a.kind) {
          case 'sameLanguage':
            return <SameLanguageNote key={a.kind} />;
          case 'untranslated':
            return <UntranslatedNotice key={a.kind} view={a.view} pair={pair} />;
          case 'cableMissing':
            return <CableMissingNotice key={a.kind} />;
          case 'savedUsage':
            return <SavedUsageNote key={a.kind} notice={a.notice} />;
          case 'error':
            return <ErrorNote key={a.kind} code={a.code} onDismiss={() => engineStore.getState().setError(null)} />;
          case 'update':
            return <UpdateNotice key={a.kind} snapshot={snapshot} onError={(code) => engineStore.getState().setError(code)} />;
        }
      })}
    </div>
  );
}
