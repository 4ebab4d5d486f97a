import { useRef } from 'preact/hooks';
import { useT } from '../i18n';
import { Icon } from '../shell/Icon';
import type { IconName } from '../icons/paths';

export interface SegmentOption<V extends string> {
  value: V;
  label: string;
  icon?: IconName;
  disabled?: boolean;
  soon?: boolean;
}

type Kind = { kind?: 'radio' } | { kind: 'tabs'; panelId: string };

export type SegmentedChoiceProps<V extends string> = Kind & {
  options: SegmentOption<V>[];
  value: V | null;
  onChange: (value: V) => void;
  disabled?: boolean;
  className?: string;
  labelledBy?: string;
  label?: string;
};

/** Index of the option an arrow key lands on, over the available ones, wrapping round. */
export function stepAvailable(available: boolean[], from: number, key: string): number | null {
  const open = available.flatMap((a, i) => (a ? [i] : []));
  if (open.length === 0) return null;
  const at = open.indexOf(from);
  switch (key) {
    case 'Home':
      return open[0];
    case 'End':
      return open[open.length - 1];
    case 'ArrowRight':
    case 'ArrowDown':
      return at < 0 ? open[0] : open[(at + 1) % open.length];
    case 'ArrowLeft':
    case 'ArrowUp':
      return at < 0 ? open[open.length - 1] : open[(at - 1 + open.length) % open.length];
    default:
      return null;
  }
}

export function SegmentedChoice<V extends string>(props: SegmentedChoiceProps<V>) {
  const t = useT();
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const tabs = props.kind === 'tabs';
  const available = props.options.map((o) => !props.disabled && !o.disabled && !o.soon);
  const selected = props.options.findIndex((o) => o.value === props.value);
  const stop = selected >= 0 && available[selected] ? selected : available.indexOf(true);

  const keyDown = (e: KeyboardEvent) => {
    const from = buttons.current.findIndex((b) => b === document.activeElement);
    const to = stepAvailable(available, from >= 0 ? from : selected, e.key);
    if (to === null) return;
    e.preventDefault();
    buttons.current[to]?.focus();
    const value = props.options[to].value;
    if (!tabs && value !== props.value) props.onChange(value);
  };

  return (
    <div
      class={['seg', props.className].filter(Boolean).join(' ')}
      role={tabs ? 'tablist' : 'radiogroup'}
      aria-labelledby={props.labelledBy}
      aria-label={props.label}
      aria-disabled={props.disabled || undefined}
      style={{ '--choices': String(props.options.length) }}
      onKeyDown={keyDown}
    >
      {props.options.map((o, i) => {
        const on = i === selected;
        return (
          <button
            key={o.value}
            ref={(b) => {
              buttons.current[i] = b;
            }}
            type="button"
            role={tabs ? 'tab' : 'radio'}
            aria-checked={tabs ? undefined : on}
            aria-selected={tabs ? on : undefined}
            aria-controls={tabs && on ? props.panelId : undefined}
            aria-disabled={!available[i] || undefined}
            title={o.soon ? t('common.soonHint') : undefined}
            tabIndex={i === stop ? 0 : -1}
            onClick={() => available[i] && props.onChange(o.value)}
          >
            {o.icon && <Icon name={o.icon} />}
            {o.label}
            {o.soon && <span class="soon">{t('common.soon')}</span>}
          </button>
        );
      })}
    </div>
  );
}
