import { useEffect, useRef, useState } from 'preact/hooks';
import { dismissUsageReset, setDailyCap, setMonthlyCap, setNotifySpending, setStopAtCap } from '../../bridge/commands';
import { ErrorNote } from '../../controls/ErrorNote';
import { belowOneCent, formatMoney } from '../../controls/money';
import { Switch } from '../../controls/Switch';
import { translator, useT } from '../../i18n';
import { Icon } from '../../shell/Icon';
import { Note } from '../../shell/Note';
import { splitDuration } from '../../shell/format';
import type { Snapshot } from '../../stores/types';
import { parseAmount } from './amount';
import { record, Row } from './parts';
import { useSectionErrors } from './sectionErrors';

const periods = ['session', 'today', 'month'] as const;
const micros = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** A cap entry: it follows the stored value and sends only a different, valid value. */
export function AmountInput(props: { value: number | null; labelledBy: string; onCommit: (value: number | null) => void; onInvalid: () => void }) {
  const t = useT();
  const shown = props.value === null ? '' : formatMoney(props.value, translator.language);
  const [text, setText] = useState(shown);
  useEffect(() => setText(shown), [shown]);
  const commit = () => {
    if (text === shown) return;
    const parsed = parseAmount(text);
    setText(shown);
    if (parsed === 'invalid') props.onInvalid();
    else if (parsed !== props.value) props.onCommit(parsed);
  };
  return (
    <input
      type="text"
      class="champ montant num"
      inputMode="decimal"
      autocomplete="off"
      aria-labelledby={props.labelledBy}
      placeholder={t('usage.paid.none')}
      value={text}
      onInput={(e) => setText((e.currentTarget as HTMLInputElement).value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commit();
      }}
    />
  );
}

/** A period's figure; a sentence in place of a number ("less than $0.01") is set smaller. */
type Figure = string | { sentence: string };

function PeriodFigures({ figure }: { figure: (period: (typeof periods)[number]) => Figure }) {
  const t = useT();
  return (
    <div class="group trois">
      {periods.map((p) => {
        const f = figure(p);
        return (
          <div key={p}>
            <small>{t(`usage.${p}`)}</small>
            {typeof f === 'string' ? <strong class="num">{f}</strong> : <strong class="num phrase">{f.sentence}</strong>}
          </div>
        );
      })}
    </div>
  );
}

export function durationText(ms: number, t: typeof translator.t): string {
  const { hours, minutes } = splitDuration(ms);
  if (hours >= 1) return t('usage.hoursMinutes', { values: { hours, minutes: String(minutes).padStart(2, '0') } });
  return t('usage.minutes', { count: minutes });
}

/** The price table's date as a local day; a part out of range (02-30) is no date. */
export function localDate(text: unknown): Date | null {
  const m = typeof text === 'string' ? /^(\d{4})-(\d{2})-(\d{2})$/.exec(text) : null;
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = new Date(y, mo - 1, d);
  return date.getFullYear() === y && date.getMonth() === mo - 1 && date.getDate() === d ? date : null;
}

function SavedUsageNotice({ state }: { state: unknown }) {
  const t = useT();
  const errors = useSectionErrors();
  // Hidden from the click on, so a second click cannot send the dismissal again.
  const [dismissed, setDismissed] = useState(false);
  const sending = useRef(false);
  useEffect(() => setDismissed(false), [state]);
  if (state === 'unread') return <Note tone="warn" role="status">{t('usage.saved.unread')}</Note>;
  if (state !== 'reset') return null;
  const dismiss = () => {
    if (sending.current) return;
    sending.current = true;
    setDismissed(true);
    void errors.run(dismissUsageReset).then((ok) => {
      sending.current = false;
      if (!ok) setDismissed(false);
    });
  };
  return (
    <>
      <ErrorNote code={errors.error} onDismiss={errors.clear} />
      {!dismissed && (
        <Note tone="warn" role="status" onDismiss={dismiss}>
          {t('errors.usage_invalid')}
        </Note>
      )}
    </>
  );
}

function CapsGroup({ settings }: { settings: Record<string, unknown> }) {
  const t = useT();
  const errors = useSectionErrors();
  const cap = (v: unknown) => (typeof v === 'number' && v > 0 ? v : null);
  const invalid = () => errors.fail('invalid_argument');
  return (
    <>
      <h2>{t('usage.paid.alerts')}</h2>
      <ErrorNote code={errors.error} onDismiss={errors.clear} />
      <div class="group">
        <Row title={t('usage.paid.daily')}>
          {(ids) => (
            <AmountInput labelledBy={ids.title} value={cap(settings.dailyCapUsdMicros)} onInvalid={invalid} onCommit={(v) => void errors.run(() => setDailyCap(v))} />
          )}
        </Row>
        <Row title={t('usage.paid.monthly')} hint={t('usage.paid.monthlyHint')}>
          {(ids) => (
            <AmountInput
              labelledBy={ids.title}
              value={cap(settings.monthlyCapUsdMicros)}
              onInvalid={invalid}
              onCommit={(v) => void errors.run(() => setMonthlyCap(v))}
            />
          )}
        </Row>
        <Row title={t('usage.paid.notify')}>
          {(ids) => (
            <Switch on={settings.notifySpending === true} labelledBy={ids.title} onChange={(on) => void errors.run(() => setNotifySpending(on))} />
          )}
        </Row>
        <Row title={t('usage.paid.stop')} hint={t('usage.paid.stopHint')}>
          {(ids) => (
            <Switch on={settings.stopAtCap === true} labelledBy={ids.title} describedBy={ids.hint} onChange={(on) => void errors.run(() => setStopAtCap(on))} />
          )}
        </Row>
      </div>
    </>
  );
}

function FreeLimits({ usage, pricing, onKey }: { usage: Record<string, unknown>; pricing: Record<string, unknown>; onKey: () => void }) {
  const t = useT();
  const limit = micros(pricing.freeInputTokensPerMinute);
  const ratio = limit > 0 ? micros(usage.peakInputPerMinute) / limit : 0;
  const percent = new Intl.NumberFormat(translator.language, { style: 'percent', maximumFractionDigits: 0 }).format(ratio);
  const peak = t('usage.free.peak', { values: { percent } });
  return (
    <>
      <h2>{t('usage.free.limits')}</h2>
      <div class="group">
        <Row title={t('usage.free.perMinute')} hint={t('usage.free.perMinuteHint')}>
          {(ids) => (
            <div class="debit">
              <div class="barre" role="progressbar" aria-labelledby={ids.title} aria-valuemin={0} aria-valuemax={1} aria-valuenow={Math.min(1, ratio)} aria-valuetext={peak}>
                <span style={{ width: `${Math.min(1, ratio) * 100}%` }} />
              </div>
              <small>{peak}</small>
            </div>
          )}
        </Row>
        <Row title={t('usage.free.perDay')} hint={t('usage.free.perDayHint')}>
          {() => null}
        </Row>
      </div>
      <p class="pied">
        {t('usage.free.more')}{' '}
        <button type="button" class="lien" onClick={onKey}>
          {t('usage.free.learnMore')}
        </button>
      </p>
    </>
  );
}

export function UsagePage({ snapshot, onKey }: { snapshot: Snapshot; onKey: () => void }) {
  const t = useT();
  const usage = record(snapshot.usage);
  const pricing = record(snapshot.pricing);
  const paid = record(snapshot.apiKeys).active === 'paid';
  const locale = translator.language;
  const money = (v: number): Figure =>
    belowOneCent(v) ? { sentence: t('usage.paid.lessThan', { values: { amount: formatMoney(10_000, locale) } }) } : formatMoney(v, locale);
  const priced = localDate(pricing.retrieved);
  return (
    <section class="reg-section">
      <h1>{t('settings.nav.usage')}</h1>
      <SavedUsageNotice state={snapshot.savedUsage} />
      {paid ? (
        <>
          <h2 class="titre-badge">
            {t('usage.paid.cost')} <span class="badge">{t('usage.paid.badge')}</span>
          </h2>
          <PeriodFigures figure={(p) => money(micros(record(usage[p]).costUsdMicros))} />
        </>
      ) : (
        <div class="group first">
          <div class="ligne">
            <span class="ico">
              <Icon name="shield" />
            </span>
            <div class="tx">
              <strong>{t('usage.free.title')}</strong>
              <small>{t('usage.free.text')}</small>
            </div>
            <span class="badge ok">{t('usage.free.badge')}</span>
          </div>
        </div>
      )}
      <h2>{t('usage.translatedTime')}</h2>
      <PeriodFigures figure={(p) => durationText(micros(record(usage[p]).sentAudioMs), t)} />
      <p class="pied">{t('usage.note')}</p>
      {paid ? (
        <>
          <CapsGroup settings={snapshot.settings} />
          {priced && (
            <p class="pied">{t('usage.paid.note', { values: { date: new Intl.DateTimeFormat(locale, { dateStyle: 'long' }).format(priced) } })}</p>
          )}
        </>
      ) : (
        <FreeLimits usage={usage} pricing={pricing} onKey={onKey} />
      )}
    </section>
  );
}
