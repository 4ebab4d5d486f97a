import { useEffect, useRef } from 'preact/hooks';
import { installUpdate, postponeUpdate } from '../bridge/commands';
import { knownErrorCode } from '../bridge/errors';
import { errorText, translator, useT } from '../i18n';
import { Note } from '../shell/Note';
import { updateBlockReason, useUpdateStatus } from '../stores/updates';
import type { Snapshot, UpdateStatus } from '../stores/types';

export function UpdateProgress({ status }: { status: UpdateStatus }) {
  const t = useT();
  const row = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (document.activeElement === document.body) row.current?.focus({ preventScroll: true });
  }, []);
  const downloading = status.stage === 'downloading';
  const known = downloading && typeof status.progress === 'number';
  const value = known ? Math.round(status.progress as number) : null;
  const version = status.version ?? '';
  const label = downloading ? t('updates.downloading', { values: { version } }) : t('updates.installing', { values: { version } });
  return (
    <div class="avance" ref={row} tabIndex={-1}>
      <span>{label}</span>
      {value !== null ? <span class="pct">{t('updates.percent', { values: { value } })}</span> : <span />}
      <div
        class={value === null ? 'barre indetermine' : 'barre'}
        role="progressbar"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={value ?? undefined}
      >
        <span style={value === null ? undefined : { width: `${value}%` }} />
      </div>
    </div>
  );
}

/** A text whose one placeholder is shown in bold. */
function BoldValue({ k, name, value }: { k: string; name: string; value: string }) {
  const [before, ...rest] = translator.template(k).split(`{{${name}}}`);
  return (
    <>
      {before}
      {rest.length > 0 && <strong>{value}</strong>}
      {rest.join(value)}
    </>
  );
}

/** The update waiting on the mode screen, with its progress once it runs. */
export function UpdateNotice({ snapshot, onError }: { snapshot: Snapshot | null; onError: (code: string) => void }) {
  const t = useT();
  const status = useUpdateStatus();
  if (!status || status.stage === 'none') return null;
  if (status.stage === 'downloading' || status.stage === 'installing') {
    return (
      <Note role="status">
        <UpdateProgress status={status} />
      </Note>
    );
  }
  const block = updateBlockReason(snapshot);
  if (status.postponed || block === 'translation') return null;
  const fail = (e: unknown) => onError(knownErrorCode(e));
  return (
    <Note role="status" tone={status.error ? 'warn' : 'info'}>
      <p>
        <BoldValue k="updates.available" name="version" value={status.version ?? ''} />
      </p>
      <p>{block === 'recording' ? t('updates.blocked.recording') : status.error ? errorText(status.error) : t('updates.restarts')}</p>
      <div class="maj-actions">
        <button type="button" class="btn" disabled={block !== null} onClick={() => installUpdate().catch(fail)}>
          {status.error ? t('updates.retry') : t('updates.install')}
        </button>
        <button type="button" class="btn ghost" onClick={() => postponeUpdate().catch(fail)}>
          {t('updates.later')}
        </button>
      </div>
    </Note>
  );
}
