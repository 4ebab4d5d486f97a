import { useState } from 'preact/hooks';
import {
  selectCallApp,
  selectHeadphones,
  selectMicrophone,
  setOriginalVolume,
  setSpeakEchoGuard,
  setSpeakerMode,
  setSpeakOutput,
  setSpeakPlayback,
  setTranslationVolume,
  type SpeakOutput,
} from '../../bridge/commands';
import { DropdownList } from '../../controls/DropdownList';
import { ErrorNote } from '../../controls/ErrorNote';
import { SegmentedChoice } from '../../controls/SegmentedChoice';
import { Slider } from '../../controls/Slider';
import { Switch } from '../../controls/Switch';
import { useT } from '../../i18n';
import { CableGuide, CablePanel } from '../../panels/cable';
import type { IconName } from '../../icons/paths';
import { Note } from '../../shell/Note';
import type { Snapshot } from '../../stores/types';
import { deviceList, deviceOptions } from './devices';
import { record, Row, Status, textOrNull } from './parts';
import { useSectionErrors, type SectionErrors } from './sectionErrors';

type Run = SectionErrors['run'];

/** A device dropdown row: the default entry, the real devices, a fallback for a missing choice. */
function DeviceRow(props: {
  title: string;
  hint?: string;
  icon: IconName;
  devices: unknown;
  chosen: string | null;
  inUse: unknown;
  fallback: string;
  /** Tell in the hint which device plays when the chosen one is not the one in use. */
  tellsInstead?: boolean;
  disabled?: boolean;
  onChoose: (id: string | null) => void;
}) {
  const t = useT();
  const { options, usedInstead } = deviceOptions(props.devices, props.chosen, props.inUse, t);
  const hint = props.hint ?? (props.tellsInstead && usedInstead ? t('devices.usedInstead', { values: { name: usedInstead } }) : undefined);
  return (
    <Row title={props.title} hint={hint}>
      {(ids) => (
        <DropdownList
          className="ligne-sel"
          icon={props.icon}
          labelledBy={ids.title}
          options={options}
          value={props.chosen ?? 'default'}
          fallbackLabel={props.fallback}
          disabled={props.disabled}
          onChange={(v) => props.onChoose(v === 'default' ? null : v)}
        />
      )}
    </Row>
  );
}

function HeadphonesRow({ snapshot, run }: { snapshot: Snapshot; run: Run }) {
  const t = useT();
  const devices = record(snapshot.devices);
  const chosen = textOrNull(snapshot.settings.headphones);
  const cableIsDefault = chosen === null && deviceList(devices.render).some((d) => d.isDefault === true && d.kind === 'virtual');
  return (
    <DeviceRow
      title={t('audio.headphones')}
      hint={cableIsDefault ? t('output.defaultIsCable') : t('audio.headphonesHint')}
      icon="head"
      devices={devices.render}
      chosen={chosen}
      inUse={record(devices.inUse).listenOutput}
      fallback={t('audio.headphonesMissing')}
      onChoose={(id) => run(() => selectHeadphones(id))}
    />
  );
}

function CallAppRow({ snapshot, run }: { snapshot: Snapshot; run: Run }) {
  const t = useT();
  const devices = record(snapshot.devices);
  const supported = devices.appCaptureSupported !== false;
  const apps = (Array.isArray(devices.apps) ? devices.apps : []).map(record).filter((a) => typeof a.id === 'string');
  const options = [
    { value: 'none', label: t('audio.callAppNone') },
    ...apps.map((a) => ({ value: a.id as string, label: typeof a.displayName === 'string' ? a.displayName : (a.id as string) })),
  ];
  const hint = !supported ? undefined : apps.length === 0 ? t('audio.callAppEmpty') : t('audio.callAppHint');
  return (
    <Row title={t('audio.callApp')} hint={hint}>
      {(ids) =>
        supported ? (
          <DropdownList
            className="ligne-sel"
            icon="phone"
            labelledBy={ids.title}
            options={options}
            value={textOrNull(snapshot.settings.callApp) ?? 'none'}
            fallbackLabel={t('audio.callAppSilent')}
            onChange={(v) => run(() => selectCallApp(v === 'none' ? null : v))}
          />
        ) : (
          <Status ok={false} text={t('audio.callAppUnsupported')} />
        )
      }
    </Row>
  );
}

function AppVolumeNote({ snapshot }: { snapshot: Snapshot }) {
  const t = useT();
  if (record(snapshot.devices).appCaptureSupported === false) return <Note tone="warn">{t('audio.appCaptureUnsupported')}</Note>;
  if (snapshot.settings.callScope !== 'mine') return <Note>{t('audio.keepAppVolume')}</Note>;
  return null;
}

type OutputChoice = 'cable' | 'device' | 'file';

export function SpeakOutputGroup({ snapshot, run }: { snapshot: Snapshot; run: Run }) {
  const t = useT();
  const devices = record(snapshot.devices);
  const mic = record(devices.virtualMic);
  const cable = mic.status === 'ready' ? textOrNull(mic.renderDevice) : null;
  const locked = snapshot.mode === 'speak' && snapshot.translationEnabled;
  const output = record(snapshot.settings.speakOutput);
  const deviceId = output.kind === 'device' ? textOrNull(output.deviceId) : null;
  const value: OutputChoice = output.kind === 'file' ? 'file' : cable !== null && deviceId === cable ? 'cable' : 'device';
  const playback = snapshot.settings.speakPlayback === 'bySentence' ? 'bySentence' : 'continuous';
  const echoGuard = snapshot.settings.speakEchoGuard === true;
  const send = (o: SpeakOutput) => run(() => setSpeakOutput(o));
  const choose = (v: OutputChoice) => {
    if (v === 'file') send({ kind: 'file' });
    else if (v === 'cable') {
      if (cable !== null) send({ kind: 'device', deviceId: cable });
    } else send({ kind: 'device', deviceId: null });
  };
  return (
    <>
      <div class="group">
        <Row title={t('speak.output.label')} hint={locked ? t('speak.lockedHint') : t(`speak.output.${value}Hint`)}>
          {(ids) => (
            <SegmentedChoice
              labelledBy={ids.title}
              disabled={locked}
              value={value}
              onChange={choose}
              options={[
                { value: 'cable', label: t('speak.output.cable'), disabled: cable === null },
                { value: 'device', label: t('speak.output.device') },
                { value: 'file', label: t('speak.output.file') },
              ]}
            />
          )}
        </Row>
        {value === 'device' && (
          <DeviceRow
            title={t('speak.outputDevice')}
            icon="speaker"
            devices={devices.render}
            chosen={deviceId}
            inUse={record(devices.inUse).voiceOutput}
            fallback={t('devices.outputMissing')}
            tellsInstead
            disabled={locked}
            onChoose={(id) => send({ kind: 'device', deviceId: id })}
          />
        )}
        {value !== 'file' && (
          <Row title={t('speak.playback.label')} hint={locked ? t('speak.lockedHint') : t(`speak.playbackHint.${playback}`)}>
            {(ids) => (
              <SegmentedChoice
                className="deux"
                labelledBy={ids.title}
                disabled={locked}
                value={playback}
                onChange={(v) => run(() => setSpeakPlayback(v))}
                options={[
                  { value: 'continuous', label: t('speak.playback.continuous') },
                  { value: 'bySentence', label: t('speak.playback.bySentence') },
                ]}
              />
            )}
          </Row>
        )}
        {value === 'device' && playback === 'continuous' && (
          <Row title={t('speak.echoGuard.label')} hint={echoGuard ? t('speak.echoGuard.hint') : t('speak.echoGuard.offHint')}>
            {(ids) => <Switch on={echoGuard} labelledBy={ids.title} describedBy={ids.hint} onChange={(on) => run(() => setSpeakEchoGuard(on))} />}
          </Row>
        )}
      </div>
      {value === 'file' && <Note>{t('speak.limit')}</Note>}
    </>
  );
}

export function AudioSection({ snapshot }: { snapshot: Snapshot }) {
  const t = useT();
  const errors = useSectionErrors();
  const { run } = errors;
  const [guide, setGuide] = useState(false);
  const devices = record(snapshot.devices);
  const mic = record(devices.virtualMic);
  const cableReady = mic.status === 'ready';
  const percent = (v: number) => t('audio.percent', { values: { value: v } });
  const translationVolume = typeof snapshot.settings.translationVolume === 'number' ? snapshot.settings.translationVolume : 100;
  const originalVolume = typeof snapshot.settings.originalVolume === 'number' ? snapshot.settings.originalVolume : 30;
  return (
    <section class="reg-section">
      <h1>{t('settings.nav.audio')}</h1>
      <ErrorNote code={errors.error} onDismiss={errors.clear} />
      <h2>{t('audio.devices')}</h2>
      <div class="group">
        <DeviceRow
          title={t('audio.microphone')}
          icon="mic"
          devices={devices.capture}
          chosen={textOrNull(snapshot.settings.microphone)}
          inUse={record(devices.inUse).microphone}
          fallback={t('audio.microphoneMissing')}
          onChoose={(id) => run(() => selectMicrophone(id))}
        />
        <HeadphonesRow snapshot={snapshot} run={run} />
        <div class="ligne">
          <div class="tx">
            <strong>{t('audio.cable')}</strong>
            <small>
              {t('audio.cableHint')}{' '}
              <button type="button" class="lien" aria-expanded={guide} onClick={() => setGuide(!guide)}>
                {t('audio.howTo')}
              </button>
            </small>
          </div>
          <Status ok={cableReady} text={cableReady ? t('audio.cableReady') : t('audio.cableMissing')} />
        </div>
      </div>
      {cableReady && mic.isDefaultMicrophone === true && <Note tone="warn">{t('audio.cableIsDefault')}</Note>}
      {cableReady && guide && <CableGuide from="select" />}
      {!cableReady && <CablePanel framed guide={guide} />}
      <h2>{t('audio.callMode')}</h2>
      <div class="group">
        <CallAppRow snapshot={snapshot} run={run} />
        <Row title={t('audio.speakerMode')} hint={t('audio.speakerModeHint')}>
          {(ids) => (
            <Switch
              on={snapshot.settings.speakerMode === true}
              labelledBy={ids.title}
              describedBy={ids.hint}
              onChange={(on) => run(() => setSpeakerMode(on))}
            />
          )}
        </Row>
      </div>
      <AppVolumeNote snapshot={snapshot} />
      <h2>{t('audio.speakMode')}</h2>
      <SpeakOutputGroup snapshot={snapshot} run={run} />
      <h2>{t('audio.volumes')}</h2>
      <div class="group">
        <Row title={t('audio.translationVolume')} hint={t('audio.translationVolumeHint')}>
          {(ids) => (
            <Slider labelledBy={ids.title} value={translationVolume} min={0} valueText={percent} onChange={(v) => run(() => setTranslationVolume(v))} />
          )}
        </Row>
        <Row title={t('listen.originalVolume')} hint={t('listen.originalVolumeHint')}>
          {(ids) => <Slider labelledBy={ids.title} value={originalVolume} min={5} valueText={percent} onChange={(v) => run(() => setOriginalVolume(v))} />}
        </Row>
      </div>
    </section>
  );
}
