import { useState } from 'preact/hooks';
import { clearApiKey, openApiKeyPage, selectApiKey, type KeySlot } from '../../bridge/commands';
import { ErrorNote } from '../../controls/ErrorNote';
import { SegmentedChoice } from '../../controls/SegmentedChoice';
import { useT } from '../../i18n';
import { ApiKeyAssistant } from '../../panels/ApiKeyAssistant';
import { KeyHowTo } from '../../panels/KeyHowTo';
import { Icon } from '../../shell/Icon';
import { Note } from '../../shell/Note';
import { record, Row } from './parts';
import { useSectionErrors, type SectionErrors } from './sectionErrors';

export interface ApiKeys {
  free: boolean;
  paid: boolean;
  active: KeySlot;
}

export function readApiKeys(v: unknown): ApiKeys {
  const r = record(v);
  return { free: r.free === true, paid: r.paid === true, active: r.active === 'paid' ? 'paid' : 'free' };
}

const other = (slot: KeySlot): KeySlot => (slot === 'free' ? 'paid' : 'free');

/** Two clicks on the same button: the first arms it, the second deletes; leaving it disarms. */
function DeleteButton({ disabled, onDelete, labelledBy }: { disabled: boolean; onDelete: () => void; labelledBy: string }) {
  const t = useT();
  const [armed, setArmed] = useState(false);
  return (
    <button
      type="button"
      class={armed ? 'btn sm danger arme' : 'btn sm danger'}
      aria-describedby={labelledBy}
      disabled={disabled}
      onBlur={() => setArmed(false)}
      onClick={() => {
        if (!armed) return setArmed(true);
        setArmed(false);
        onDelete();
      }}
    >
      {armed ? t('apiKey.deleteConfirm') : t('apiKey.deleteAction')}
    </button>
  );
}

function KeySlotGroup(props: { slot: KeySlot; keys: ApiKeys; busy: boolean; run: SectionErrors['run']; onEdit: (slot: KeySlot) => void }) {
  const t = useT();
  const { slot, keys } = props;
  const has = keys[slot];
  const locked = props.busy && keys.active === slot;
  const deleteHint = locked
    ? t('apiKey.inUseBusy')
    : keys[other(slot)]
      ? t(keys.active === slot ? 'apiKey.deleteHintFallback' : 'apiKey.deleteHintUnused')
      : t('apiKey.deleteHint');
  return (
    <>
      <h2>{t(`apiKey.groups.${slot}`)}</h2>
      <div class="group">
        <div class="ligne">
          <span class="ico">
            <Icon name={has ? 'shield' : 'key'} />
          </span>
          <div class="tx">
            <strong>{t(has ? 'apiKey.stored' : 'apiKey.missing')}</strong>
            <small>{t(has ? 'apiKey.storedHint' : 'apiKey.missingHint')}</small>
          </div>
        </div>
        {has ? (
          <>
            <Row title={t('apiKey.replace')} hint={locked ? t('apiKey.inUseBusy') : t('apiKey.replaceHint')}>
              {(ids) => (
                <button type="button" class="btn sm sec" aria-describedby={ids.title} disabled={locked} onClick={() => props.onEdit(slot)}>
                  {t('apiKey.replaceAction')}
                </button>
              )}
            </Row>
            <Row title={t('apiKey.delete')} hint={deleteHint}>
              {(ids) => <DeleteButton labelledBy={ids.title} disabled={locked} onDelete={() => props.run(() => clearApiKey(slot))} />}
            </Row>
          </>
        ) : (
          <Row title={t('apiKey.add')} hint={t('apiKey.addHint')}>
            {(ids) => (
              <button type="button" class="btn sm sec" aria-describedby={ids.title} onClick={() => props.onEdit(slot)}>
                {t('apiKey.addAction')}
              </button>
            )}
          </Row>
        )}
      </div>
    </>
  );
}

function KeyComparison() {
  const t = useT();
  return (
    <Note className="comparaison">
      <p>
        <strong>{t('apiKey.compare.title')}</strong>
      </p>
      <p>{t('apiKey.slotHint.free')}</p>
      <p>{t('apiKey.slotHint.paid')}</p>
      <details class="details-cle">
        <summary>{t('apiKey.compare.details')}</summary>
        <p>{t('apiKey.compare.paid')}</p>
        <p>{t('apiKey.compare.free')}</p>
        <p>{t('apiKey.compare.work')}</p>
        <p>
          <small>{t('apiKey.compare.asOf')}</small>
        </p>
      </details>
    </Note>
  );
}

export function KeySection({ apiKeys, busy }: { apiKeys: unknown; busy: boolean }) {
  const t = useT();
  const keys = readApiKeys(apiKeys);
  const errors = useSectionErrors();
  const [editing, setEditing] = useState<KeySlot | null>(null);
  const [checking, setChecking] = useState(false);
  const overview = () => {
    setEditing(null);
    setChecking(false);
  };
  const assistant = (!keys.free && !keys.paid) || editing !== null || checking;
  const openPage = () => void errors.run(openApiKeyPage);

  if (assistant) {
    return (
      <section class="reg-section">
        <h1>{t('settings.nav.key')}</h1>
        {editing && <h2>{t(`apiKey.groups.${editing}`)}</h2>}
        <ApiKeyAssistant
          key={editing ?? 'first'}
          hadKey={editing !== null && keys[editing]}
          initialSlot={editing ?? 'free'}
          slotChoice={editing === null}
          onStart={() => setChecking(true)}
          onFail={() => setChecking(false)}
          onDone={overview}
          onCancel={editing ? overview : undefined}
        />
      </section>
    );
  }
  return (
    <section class="reg-section">
      <h1>{t('settings.nav.key')}</h1>
      <div class="group first">
        <Row title={t('apiKey.inUse')} hint={busy ? t('apiKey.inUseBusy') : t('apiKey.inUseHint')}>
          {(ids) => (
            <SegmentedChoice
              className="deux"
              labelledBy={ids.title}
              disabled={busy}
              value={keys.active}
              onChange={(slot) => void errors.run(() => selectApiKey(slot))}
              options={[
                { value: 'free', label: t('apiKey.slots.free'), disabled: !keys.free },
                { value: 'paid', label: t('apiKey.slots.paid'), disabled: !keys.paid },
              ]}
            />
          )}
        </Row>
      </div>
      {(['free', 'paid'] as const).map((slot) => (
        <KeySlotGroup key={slot} slot={slot} keys={keys} busy={busy} run={errors.run} onEdit={setEditing} />
      ))}
      <p class="pied">
        <KeyHowTo slot="paid" onOpenPage={openPage} />
      </p>
      <ErrorNote code={errors.error} onDismiss={errors.clear} />
      <KeyComparison />
      <Note>{t('apiKey.privacy')}</Note>
    </section>
  );
}
