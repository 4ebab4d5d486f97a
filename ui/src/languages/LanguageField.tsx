import type { ComponentChildren, Ref } from 'preact';
import { flagImage } from '../flags';
import { useT, translator } from '../i18n';
import { Icon } from '../shell/Icon';
import { Flag } from './Flag';
import { optionFor, type LanguageOption } from './catalog';

export function LanguageField(props: {
  idPrefix: string;
  label: string;
  code: string | null;
  options: LanguageOption[];
  open: boolean;
  onClick: () => void;
  buttonRef?: Ref<HTMLButtonElement>;
  describedBy?: string;
  content?: ComponentChildren;
}) {
  const t = useT();
  const { idPrefix } = props;
  const option = props.code ? optionFor(props.options, props.code, translator.language) : null;
  return (
    <div class="field">
      <span class="lbl" id={`${idPrefix}-label`}>
        {props.label}
      </span>
      <button
        ref={props.buttonRef}
        type="button"
        class={props.open ? 'sel lang open' : 'sel lang'}
        aria-labelledby={`${idPrefix}-label ${idPrefix}-value`}
        aria-describedby={props.describedBy}
        aria-haspopup="listbox"
        aria-expanded={props.open}
        aria-controls={`${idPrefix}-list`}
        onClick={props.onClick}
      >
        {option ? (
          <>
            <Flag code={option.code} region={option.region} />
            {!flagImage(option.region) && (
              <span class="code" aria-hidden="true">
                {option.badge}
              </span>
            )}
            <span class="sel-t nom" id={`${idPrefix}-value`} title={option.name}>
              {option.name}
            </span>
          </>
        ) : (
          <span class="sel-t placeholder" id={`${idPrefix}-value`}>
            {t('languages.choose')}
          </span>
        )}
        <Icon name="chev" />
      </button>
      {props.content}
    </div>
  );
}
