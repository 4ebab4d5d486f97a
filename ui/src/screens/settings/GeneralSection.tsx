import {
  installUpdate,
  setBubbleStyle,
  setCheckUpdates,
  setCloseAction,
  setOnboardingDone,
  setStartMode,
  setTheme,
  setUiLanguage,
} from '../../bridge/commands';
import { DropdownList } from '../../controls/DropdownList';
import { ErrorNote } from '../../controls/ErrorNote';
import { SegmentedChoice } from '../../controls/SegmentedChoice';
import { Switch } from '../../controls/Switch';
import { UpdateProgress } from '../../controls/UpdateNotice';
import { errorText, systemUiLanguage, translator, useT } from '../../i18n';
import { languageName } from '../../languages/names';
import { pageStore } from '../../stores/page';
import type { Snapshot } from '../../stores/types';
import { updateBlockReason, useUpdateStatus } from '../../stores/updates';
import { Row, textOrNull } from './parts';
import { useSectionErrors, type SectionErrors } from './sectionErrors';
import { ShortcutRow } from './ShortcutRow';

const uiLanguages = ['en', 'fr'] as const;
const ownName = (code: string) => {
  const name = languageName(code, code);
  return name.charAt(0).toLocaleUpperCase(code) + name.slice(1);
};

function UpdateRows({ snapshot, run }: { snapshot: Snapshot; run: SectionErrors['run'] }) {
  const t = useT();
  const status = useUpdateStatus();
  const supported = status?.supported !== false;
  const block = updateBlockReason(snapshot);
  const statusError = status?.error ? errorText(status.error) : null;
  return (
    <>
      <Row title={t('updates.check')} hint={supported ? t('updates.checkHint') : t('updates.unsupported')}>
        {(ids) => (
          <>
            <Switch
              on={supported && snapshot.settings.checkUpdates !== false}
              disabled={!supported}
              labelledBy={ids.title}
              describedBy={ids.hint}
              onChange={(on) => void run(() => setCheckUpdates(on))}
            />
            <span class="sr-only-text" role="status">
              {statusError ?? ''}
            </span>
          </>
        )}
      </Row>
      {status && (status.stage === 'downloading' || status.stage === 'installing') && (
        <div class="ligne">
          <UpdateProgress status={status} />
        </div>
      )}
      {status?.stage === 'available' && (
        <Row
          title={t('updates.available', { values: { version: status.version ?? '' } })}
          hint={block ? t(`updates.blocked.${block}`) : (statusError ?? t('updates.restarts'))}
        >
          {(ids) => (
            <button type="button" class="btn sec" aria-describedby={ids.title} disabled={block !== null} onClick={() => void run(installUpdate)}>
              {status.error ? t('updates.retry') : t('updates.install')}
            </button>
          )}
        </Row>
      )}
    </>
  );
}

export function GeneralSection({ snapshot, replayBlocked }: { snapshot: Snapshot; replayBlocked: boolean }) {
  const t = useT();
  const errors = useSectionErrors();
  const { run } = errors;
  const s = snapshot.settings;
  const system = systemUiLanguage();
  const languageOptions = [
    { value: 'system', label: t('settings.general.uiSystem', { values: { language: languageName(system, translator.language) } }) },
    ...uiLanguages.map((code) => ({ value: code, label: ownName(code) })),
  ];
  const replay = () =>
    void run(() => setOnboardingDone(false)).then((ok) => {
      if (ok) pageStore.getState().close();
    });
  return (
    <section class="reg-section">
      <h1>{t('settings.nav.general')}</h1>
      <ErrorNote code={errors.error} onDismiss={errors.clear} />
      <div class="group first">
        <Row title={t('settings.general.mode')} hint={t('settings.general.modeHint')}>
          {(ids) => (
            <SegmentedChoice
              labelledBy={ids.title}
              value={typeof s.startMode === 'string' ? s.startMode : 'call'}
              onChange={(v) => void run(() => setStartMode(v))}
              options={[
                { value: 'call', label: t('modes.call'), icon: 'phone' },
                { value: 'listen', label: t('modes.listen'), icon: 'head' },
                { value: 'speak', label: t('modes.speak'), icon: 'mic' },
              ]}
            />
          )}
        </Row>
        <Row title={t('settings.general.uiLanguage')}>
          {(ids) => (
            <DropdownList
              className="ligne-sel"
              icon="globe"
              labelledBy={ids.title}
              options={languageOptions}
              value={textOrNull(s.uiLanguage) ?? 'system'}
              onChange={(v) => void run(() => setUiLanguage(v === 'system' ? null : v))}
            />
          )}
        </Row>
        <Row title={t('settings.general.theme')}>
          {(ids) => (
            <SegmentedChoice
              className="large"
              labelledBy={ids.title}
              value={typeof s.theme === 'string' ? s.theme : 'system'}
              onChange={(v) => void run(() => setTheme(v))}
              options={[
                { value: 'system', label: t('settings.general.themeSystem') },
                { value: 'light', label: t('settings.general.themeLight') },
                { value: 'dark', label: t('settings.general.themeDark') },
              ]}
            />
          )}
        </Row>
        <Row title={t('settings.general.closeAction')}>
          {(ids) => (
            <SegmentedChoice
              className="fermeture large"
              labelledBy={ids.title}
              value={s.closeAction === 'quit' ? 'quit' : 'tray'}
              onChange={(v) => void run(() => setCloseAction(v))}
              options={[
                { value: 'tray', label: t('settings.general.closeTray') },
                { value: 'quit', label: t('settings.general.closeQuit') },
              ]}
            />
          )}
        </Row>
        <Row title={t('settings.general.bubble')} hint={t('settings.general.bubbleHint')}>
          {(ids) => (
            <SegmentedChoice
              className="deux"
              labelledBy={ids.title}
              value={s.bubbleStyle === 'compact' ? 'compact' : 'full'}
              onChange={(v) => void run(() => setBubbleStyle(v))}
              options={[
                { value: 'full', label: t('settings.general.bubbleFull') },
                { value: 'compact', label: t('settings.general.bubbleCompact') },
              ]}
            />
          )}
        </Row>
        <ShortcutRow shortcut={textOrNull(s.toggleShortcut)} />
        <UpdateRows snapshot={snapshot} run={run} />
        <Row title={t('settings.general.replay')} hint={replayBlocked ? t('settings.general.replayBusy') : t('settings.general.replayHint')}>
          {(ids) => (
            <button type="button" class="btn sec" aria-describedby={ids.title} disabled={replayBlocked} onClick={replay}>
              {t('settings.general.replayAction')}
            </button>
          )}
        </Row>
      </div>
    </section>
  );
}
