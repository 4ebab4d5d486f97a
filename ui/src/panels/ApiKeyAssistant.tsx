import { useEffect, useId, useRef, useState } from 'preact/hooks';
import { openApiKeyPage, verifyAndStoreApiKey, type KeySlot } from '../bridge/commands';
import { knownErrorCode } from '../bridge/errors';
import { ErrorNote } from '../controls/ErrorNote';
import { SegmentedChoice } from '../controls/SegmentedChoice';
import { Rich, useT } from '../i18n';
import { Note } from '../shell/Note';
import { KeyErrorNote, siteLinkTag } from './KeyErrorNote';
import { KeyHowTo } from './KeyHowTo';

type Check = { state: 'idle' | 'checking' | 'ok' } | { state: 'failed'; code: string };

/** The success note of a key that was checked and stored. */
export function KeyAcceptedNote() {
  const t = useT();
  return (
    <Note tone="ok" role="status">
      <p>
        <strong>{t('apiKey.accepted')}</strong>
      </p>
      <p>{t('apiKey.acceptedHint')}</p>
    </Note>
  );
}

export interface ApiKeyAssistantProps {
  hadKey: boolean;
  initialSlot?: KeySlot;
  slotChoice?: boolean;
  onStart?: () => void;
  onFail?: (code: string) => void;
  onSlotChange?: (slot: KeySlot) => void;
  onDone?: () => void;
  onCancel?: () => void;
}

/**
 * Takes a key from the user and has it checked and stored natively. The key is read from the
 * field at submit and never held by the page: not in state, props or logs.
 */
export function ApiKeyAssistant(props: ApiKeyAssistantProps) {
  const t = useT();
  const ids = useId();
  const field = useRef<HTMLInputElement>(null);
  const mounted = useRef(true);
  const inFlight = useRef(false);
  const [slot, setSlot] = useState<KeySlot>(props.initialSlot ?? 'free');
  const [check, setCheck] = useState<Check>({ state: 'idle' });
  const [empty, setEmpty] = useState(true);
  const [pageError, setPageError] = useState<string | null>(null);
  const checking = check.state === 'checking';

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const openPage = () => {
    setPageError(null);
    openApiKeyPage().catch((e: unknown) => {
      if (mounted.current) setPageError(knownErrorCode(e));
    });
  };

  const submit = (e: Event) => {
    e.preventDefault();
    const input = field.current;
    if (inFlight.current || !input) return;
    const key = input.value.trim();
    if (key === '') return;
    input.value = '';
    setEmpty(true);
    inFlight.current = true;
    setCheck({ state: 'checking' });
    props.onStart?.();
    verifyAndStoreApiKey(slot, key).then(
      () => {
        inFlight.current = false;
        if (mounted.current) setCheck({ state: 'ok' });
      },
      (err: unknown) => {
        inFlight.current = false;
        if (!mounted.current) return;
        const code = knownErrorCode(err);
        setCheck({ state: 'failed', code });
        props.onFail?.(code);
      },
    );
  };

  const chooseSlot = (next: KeySlot) => {
    setSlot(next);
    if (next !== slot) props.onSlotChange?.(next);
  };

  if (check.state === 'ok') {
    return (
      <div class="assistant">
        <KeyAcceptedNote />
        <div class="btns">
          <button type="button" class="btn" onClick={props.onDone}>
            {t('common.done')}
          </button>
        </div>
      </div>
    );
  }

  const siteLink = siteLinkTag({ onOpenPage: openPage });
  return (
    <form class="assistant" onSubmit={submit} noValidate>
      {props.slotChoice && (
        <div class="choix-cle">
          <span class="lbl" id={`${ids}-slot`}>
            {t('apiKey.slotChoice')}
          </span>
          <SegmentedChoice
            className="deux"
            labelledBy={`${ids}-slot`}
            disabled={checking}
            value={slot}
            onChange={chooseSlot}
            options={[
              { value: 'free', label: t('apiKey.slots.free') },
              { value: 'paid', label: t('apiKey.slots.paid') },
            ]}
          />
          <small>{t(`apiKey.slotHint.${slot}`)}</small>
        </div>
      )}
      <p>
        {t(slot === 'paid' ? 'apiKey.introPaid' : 'apiKey.intro')} <KeyHowTo slot={slot} onOpenPage={openPage} />
      </p>
      <ol class="etapes">
        <li>
          <span>
            <Rich k="apiKey.steps.open" tags={{ site: siteLink }} />
          </span>
        </li>
        <li>{t(slot === 'paid' ? 'apiKey.paidSteps.create' : 'apiKey.steps.create')}</li>
        <li>{t('apiKey.steps.paste')}</li>
      </ol>
      <ErrorNote code={pageError} onDismiss={() => setPageError(null)} />
      <div class="verif">
        <label for="api-key-field">{t('apiKey.field')}</label>
        <input
          ref={field}
          id="api-key-field"
          class="champ"
          type="password"
          autocomplete="off"
          spellcheck={false}
          placeholder={t('apiKey.placeholder')}
          disabled={checking}
          onInput={(e) => setEmpty((e.currentTarget as HTMLInputElement).value.trim() === '')}
        />
      </div>
      {check.state === 'failed' && <KeyErrorNote code={check.code} hadKey={props.hadKey} onOpenPage={openPage} />}
      {checking && (
        <p class="verif-etat" role="status">
          <span class="spin" aria-hidden="true" />
          {t('apiKey.checking')}
        </p>
      )}
      <div class="btns">
        <button type="submit" class="btn" disabled={checking || empty}>
          {t('apiKey.verify')}
        </button>
        {props.onCancel && (
          <button type="button" class="btn sec" disabled={checking} onClick={props.onCancel}>
            {t('common.cancel')}
          </button>
        )}
      </div>
      {(slot === 'paid' || !props.slotChoice) && <p class="aide-cle">{t(slot === 'paid' ? 'apiKey.paidNote' : 'apiKey.freeTierNote')}</p>}
    </form>
  );
}
