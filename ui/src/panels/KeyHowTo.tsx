import { useState } from 'preact/hooks';
import { Rich, useT } from '../i18n';
import { Dialog } from '../shell/Dialog';
import { Note } from '../shell/Note';
import type { KeySlot } from '../bridge/commands';

const guides = {
  free: { prefix: 'apiKey.howTo', steps: ['open', 'signIn', 'terms', 'create', 'copy', 'paste'], remarks: ['free', 'secret', 'existingCloud'] },
  paid: { prefix: 'apiKey.paidHowTo', steps: ['open', 'billing', 'account', 'payment', 'key', 'paste'], remarks: ['project', 'prepaid', 'budget', 'estimates'] },
} as const;

/** The link to a step-by-step guide for getting a key, and the guide itself in a dialog. */
export function KeyHowTo({ slot, onOpenPage }: { slot: KeySlot; onOpenPage: () => void }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const guide = guides[slot];
  const close = () => setOpen(false);
  const values = { field: t('apiKey.field'), verify: t('apiKey.verify') };
  return (
    <>
      <button type="button" class="lien" onClick={() => setOpen(true)}>
        {t(`${guide.prefix}.link`)}
      </button>
      {open && (
        <Dialog title={t(`${guide.prefix}.title`)} onClose={close}>
          <ol class="tuto">
            {guide.steps.map((step) => (
              <li key={step}>
                <div>
                  <strong>{t(`${guide.prefix}.steps.${step}.title`)}</strong>
                  <p>
                    <Rich
                      k={`${guide.prefix}.steps.${step}.text`}
                      values={values}
                      tags={{
                        site: (c) => (
                          <button
                            type="button"
                            class="lien"
                            onClick={() => {
                              onOpenPage();
                              close();
                            }}
                          >
                            {c}
                          </button>
                        ),
                        ui: (c) => <span class="ui-label">{c}</span>,
                        kbd: (c) => <kbd class="kbd">{c}</kbd>,
                      }}
                    />
                  </p>
                </div>
              </li>
            ))}
          </ol>
          <div class="tuto-notes">
            <Note>
              <ul>
                {guide.remarks.map((r) => (
                  <li key={r}>{t(`${guide.prefix}.${r}`)}</li>
                ))}
              </ul>
            </Note>
          </div>
          <div class="btns">
            <button type="button" class="btn" onClick={close}>
              {t('apiKey.howTo.close')}
            </button>
          </div>
        </Dialog>
      )}
    </>
  );
}
