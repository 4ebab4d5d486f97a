import { useEffect, useId, useRef } from 'preact/hooks';
import { useT } from '../i18n';
import { Icon } from '../shell/Icon';
import { Note } from '../shell/Note';

/** Asks before a language change restarts a running translation. Escape keeps the current one. */
export function LanguageConfirm(props: { name: string; onConfirm: () => void; onCancel: () => void }) {
  const t = useT();
  const id = useId();
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => cancel.current?.focus(), []);
  return (
    <div
      class="langconfirm"
      role="alertdialog"
      aria-labelledby={`${id}-title`}
      aria-describedby={`${id}-text`}
      onKeyDown={(e) => {
        if (e.key !== 'Escape') return;
        e.preventDefault();
        e.stopPropagation();
        props.onCancel();
      }}
    >
      <Icon name="refresh" />
      <div class="langconfirm-b">
        <strong id={`${id}-title`}>{t('languageChange.title', { values: { language: props.name } })}</strong>
        <p id={`${id}-text`}>{t('languageChange.text')}</p>
      </div>
      <div class="langconfirm-a">
        <button type="button" class="btn sec" ref={cancel} onClick={props.onCancel}>
          {t('languageChange.cancel')}
        </button>
        <button type="button" class="btn" onClick={props.onConfirm}>
          {t('languageChange.confirm')}
        </button>
      </div>
    </div>
  );
}

export function SameLanguageNote() {
  const t = useT();
  return <Note className="bandeau">{t('call.sameLanguage')}</Note>;
}
