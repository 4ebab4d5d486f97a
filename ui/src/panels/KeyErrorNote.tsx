import { errorText, Rich, useT } from '../i18n';
import { Note } from '../shell/Note';

export function siteLinkTag({ onOpenPage }: { onOpenPage: () => void }) {
  return (children: string) => (
    <button type="button" class="lien" onClick={onOpenPage}>
      {children}
    </button>
  );
}

const leads: Record<string, [lead: string, hint: string]> = {
  key_verification_required: ['apiKey.verification', 'apiKey.verificationHint'],
  billing_stopped: ['apiKey.billing', 'apiKey.billingHint'],
  api_key_rejected: ['apiKey.rejected', 'apiKey.rejectedHint'],
};

/** Why a key was not taken, with the way out where there is one. */
export function KeyErrorNote({ code, hadKey, onOpenPage }: { code: string; hadKey: boolean; onOpenPage: () => void }) {
  const t = useT();
  let body;
  if (code === 'secret_store_unavailable') {
    body = (
      <>
        <p>
          <strong>{t('apiKey.storeFailed')}</strong>
        </p>
        <p>{errorText(code)}</p>
        {hadKey && <p>{t('apiKey.storeFailedKept')}</p>}
      </>
    );
  } else if (code in leads) {
    const [lead, hint] = leads[code];
    body = (
      <>
        <p>
          <strong>{t(lead)}</strong>
        </p>
        <p>
          <Rich k={hint} tags={{ site: siteLinkTag({ onOpenPage }) }} />
        </p>
      </>
    );
  } else {
    body = <p>{errorText(code)}</p>;
  }
  return (
    <Note tone="err" role="alert">
      {body}
    </Note>
  );
}


