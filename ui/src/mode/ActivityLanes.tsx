import type { ComponentChildren } from 'preact';
import type { LanguagePair } from '../bridge/commands';
import type { Direction } from '../bridge/subscriptions';
import { translator, useT } from '../i18n';
import { languageBadge, titleName } from '../languages/catalog';
import { Flag } from '../languages/Flag';
import { Icon } from '../shell/Icon';
import { ActivityWave } from '../status/ActivityWave';
import type { Assembly } from '../status/view';

/** The lane's languages as drawn (left, arrow, right) and as read (from, to). */
function Badges({ left, right, back, from, to }: { left: string; right: string; back?: boolean; from: string; to: string }) {
  const t = useT();
  const language = translator.language;
  return (
    <span class="lane-d">
      <span class="lane-d-badges" aria-hidden="true">
        <Flag code={left} />
        <span>{languageBadge(left)}</span>
        <Icon name="arrow" className={back ? 'retour' : undefined} />
        <Flag code={right} />
        <span>{languageBadge(right)}</span>
      </span>
      <span class="sr-only-text">{t('call.direction', { values: { from: titleName(from, language), to: titleName(to, language) } })}</span>
    </span>
  );
}

function Lane(props: { kind: 'parle' | 'ecoute'; icon: 'mic' | 'head'; label: string; direction: Direction; title?: string; children?: ComponentChildren }) {
  const t = useT();
  return (
    <div class={`lane ${props.kind}`} title={props.title}>
      <span class="lane-l">
        <span class="lane-i">
          <Icon name={props.icon} />
        </span>
        {props.label}
      </span>
      <ActivityWave directions={[props.direction]} aria-hidden="true" title={t('call.traceLegend')} />
      {props.children}
    </div>
  );
}

/** One lane per direction in use, each with its own wave. */
export function ActivityLanes({ assembly, pair, output }: { assembly: Assembly; pair: LanguagePair | null; output: unknown }) {
  const t = useT();
  const speaks = assembly.voice != null;
  const listens = assembly.listen?.app != null;
  if (!speaks && !listens) return null;
  const mine = pair?.mine ?? null;
  const theirs = pair?.theirs ?? null;
  const both = mine !== null && theirs !== null;
  const outputTitle = typeof output === 'string' ? t(`outputs.${output}`, { defaultValue: '' }) || undefined : undefined;
  return (
    <div class="lanes" role="group" aria-label={t('call.activity')}>
      {speaks && (
        <Lane kind="parle" icon="mic" label={t('call.iSpeak')} direction="outbound" title={outputTitle}>
          {both && <Badges left={mine} right={theirs} from={mine} to={theirs} />}
        </Lane>
      )}
      {listens && (
        <Lane kind="ecoute" icon="head" label={t('call.iListen')} direction="inbound">
          {/* Alone it reads theirs → mine; beside the speak lane mine stays first, the arrow turned back. */}
          {both &&
            (speaks ? (
              <Badges left={mine} right={theirs} back from={theirs} to={mine} />
            ) : (
              <Badges left={theirs} right={mine} from={theirs} to={mine} />
            ))}
        </Lane>
      )}
    </div>
  );
}
