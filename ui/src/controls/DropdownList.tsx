import { useId, useRef, useState } from 'preact/hooks';
import { Icon } from '../shell/Icon';
import { useWatchDismiss } from '../shell/watchDismiss';
import type { IconName } from '../icons/paths';

export interface DropdownOption<V extends string> {
  value: V;
  label: string;
}

/** A select-only combobox: focus stays on the button, the active option follows the keys. */
export function DropdownList<V extends string>(props: {
  options: DropdownOption<V>[];
  value: V | null;
  onChange: (value: V) => void;
  labelledBy?: string;
  fallbackLabel?: string;
  icon?: IconName;
  className?: string;
  disabled?: boolean;
}) {
  const id = useId();
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const current = props.options.findIndex((o) => o.value === props.value);
  const label = current >= 0 ? props.options[current].label : (props.fallbackLabel ?? '');
  const last = props.options.length - 1;

  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) button.current?.focus();
  };
  const choose = (i: number) => {
    close(true);
    const option = props.options[i];
    if (option && option.value !== props.value) props.onChange(option.value);
  };
  useWatchDismiss(open, (target) => root.current?.contains(target as Node) ?? false, (reason) => close(reason === 'escape'));

  const keyDown = (e: KeyboardEvent) => {
    if (!open) {
      if (e.key === 'ArrowDown' || e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        setActive(Math.max(0, current));
        setOpen(true);
      }
      return;
    }
    const moves: Record<string, number> = { ArrowDown: Math.min(last, active + 1), ArrowUp: Math.max(0, active - 1), Home: 0, End: last };
    if (e.key in moves) {
      e.preventDefault();
      setActive(moves[e.key]);
    } else if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      choose(active);
    }
  };

  return (
    <div
      class={['dropdown', props.className].filter(Boolean).join(' ')}
      ref={root}
      onFocusOut={(e) => {
        if (open && !root.current?.contains(e.relatedTarget as Node | null)) close(false);
      }}
    >
      <button
        ref={button}
        type="button"
        class={open ? 'sel sm open' : 'sel sm'}
        role="combobox"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? `${id}-list` : undefined}
        aria-activedescendant={open ? `${id}-${active}` : undefined}
        aria-labelledby={[props.labelledBy, `${id}-text`].filter(Boolean).join(' ')}
        disabled={props.disabled}
        onClick={() => {
          if (open) return close(false);
          setActive(Math.max(0, current));
          setOpen(true);
        }}
        onKeyDown={keyDown}
      >
        {props.icon && <Icon name={props.icon} />}
        <span class="sel-t" id={`${id}-text`}>
          {label}
        </span>
        <Icon name="chev" />
      </button>
      {open && (
        <div class="menu">
          <ul class="list" role="listbox" id={`${id}-list`} aria-labelledby={props.labelledBy}>
            {props.options.map((o, i) => (
              <li
                key={o.value}
                id={`${id}-${i}`}
                role="option"
                aria-selected={i === current}
                class={i === active ? 'opt active' : 'opt'}
                onMouseEnter={() => setActive(i)}
                onPointerDown={(e) => e.preventDefault()}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => choose(i)}
              >
                <span class="opt-t">{o.label}</span>
                {i === current && <Icon name="check" />}
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}
