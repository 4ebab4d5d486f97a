import { useId } from 'preact/hooks';
import { setCallScope, type CallScope, type LanguagePair } from '../bridge/commands';
import { knownErrorCode } from '../bridge/errors';
import { describeOutput, type OutputCheck } from '../controls/output';
import { SegmentedChoice } from '../controls/SegmentedChoice';
import { translator, useT } from '../i18n';
import { plainName } from '../languages/names';
import { Icon } from '../shell/Icon';
import { engineStore } from '../stores/engine';
import { pageStore } from '../stores/page';
import type { Snapshot } from '../stores/types';
import { RecordingPanel } from './RecordingPanel';
import type { TabMode } from './pending';

const alertKinds = new Set<OutputCheck['kind']>(['instead', 'missing', 'none', 'defaultIsCable']);

/** Where the output line says the translation goes. */
export function outputWhere(check: OutputCheck, t: (key: string, o?: { values: Record<string, string> }) => string): string {
  switch (check.kind) {
    case 'file':
      return t('speak.output.file');
    case 'windowsDefault':
      return t('devices.windowsDefaultNamed', { values: { name: check.device.name } });
    case 'device':
      return check.device.name;
    case 'cable':
      return t('output.cable', { values: { name: check.device.name } });
    case 'instead':
      return check.of === 'cable' ? t('output.insteadOfCable', { values: { name: check.device.name } }) : t('output.insteadOfDevice', { values: { name: check.device.name } });
    case 'missing':
      return t('devices.outputMissing');
    case 'none':
      return t('output.none');
    case 'defaultIsCable':
      return t('output.defaultIsCable');
  }
}

export function OutputLine({ snapshot, mode }: { snapshot: Snapshot; mode: 'listen' | 'speak' }) {
  const t = useT();
  const check = describeOutput(snapshot, mode);
  const alert = alertKinds.has(check.kind);
  return (
    <button type="button" class={alert ? 'sortie alerte' : 'sortie'} title={t('output.change')} onClick={() => pageStore.getState().open('audio')}>
      <Icon name={alert ? 'warn' : 'speaker'} />
      <span class="sortie-t">{t('output.line', { values: { where: outputWhere(check, t) } })}</span>
      <Icon name="gear" />
    </button>
  );
}

const scopes: CallScope[] = ['both', 'mine', 'other'];

export function ScopeChoice({ scope, appCapture, translating }: { scope: CallScope; appCapture: boolean; translating: boolean }) {
  const t = useT();
  const label = useId();
  const hint = !appCapture ? t('start.notes.listenUnsupported') : translating ? null : t(`scope.${scope}Hint`);
  return (
    <div class="choice">
      <span class="choice-l" id={label}>
        {t('scope.label')}
      </span>
      <SegmentedChoice
        labelledBy={label}
        options={scopes.map((value) => ({ value, label: t(`scope.${value}`), disabled: value !== 'mine' && !appCapture }))}
        value={scope}
        onChange={(value) => {
          if (value !== scope) setCallScope(value).catch((failure: unknown) => engineStore.getState().setError(knownErrorCode(failure)));
        }}
      />
      {hint !== null && <p class={appCapture ? 'choice-n' : 'choice-n off'}>{hint}</p>}
    </div>
  );
}

/** The mode's own settings: the language sentence, where the translation goes, the recording or the call's scope. */
export function ModeConfig({ snapshot: s, mode }: { snapshot: Snapshot; mode: TabMode }) {
  const t = useT();
  const pair = (s.settings.languages as LanguagePair | null | undefined) ?? null;
  const devices = s.devices as { appCaptureSupported?: boolean } | undefined;
  return (
    <div class="mode-cfg">
      {mode !== 'call' && pair?.mine && pair.theirs && pair.mine !== pair.theirs && (
        <p class="langs-phrase">
          {t(`languages.sentence.${mode}`, {
            values: { mine: plainName(pair.mine, translator.language), theirs: plainName(pair.theirs, translator.language) },
          })}
        </p>
      )}
      {mode !== 'call' && <OutputLine snapshot={s} mode={mode} />}
      {mode === 'speak' && <RecordingPanel recording={s.recording} />}
      {mode === 'call' && (
        <ScopeChoice
          scope={(s.settings.callScope as CallScope | undefined) ?? 'both'}
          appCapture={devices?.appCaptureSupported === true}
          translating={s.translationEnabled}
        />
      )}
    </div>
  );
}
