import type { ComponentChildren, RefObject } from 'preact';
import { createPortal } from 'preact/compat';
import { useEffect, useId, useRef } from 'preact/hooks';
import { useT } from '../i18n';
import { Icon } from './Icon';

const focusable = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

export function Dialog(props: {
  title: string;
  onClose: () => void;
  initialFocus?: RefObject<HTMLElement>;
  children?: ComponentChildren;
}) {
  const t = useT();
  const titleId = useId();
  const box = useRef<HTMLDivElement>(null);
  const closeButton = useRef<HTMLButtonElement>(null);
  const onClose = useRef(props.onClose);
  onClose.current = props.onClose;

  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    (props.initialFocus?.current ?? closeButton.current)?.focus();
    return () => {
      if (previous && previous.isConnected) previous.focus();
    };
  }, []);

  const keyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      // Handled here: nothing outside the dialog sees this Escape.
      e.preventDefault();
      e.stopPropagation();
      onClose.current();
      return;
    }
    if (e.key !== 'Tab' || !box.current) return;
    const candidates = [...box.current.querySelectorAll<HTMLElement>(focusable)].filter((el) => !el.hasAttribute('disabled'));
    if (candidates.length === 0) return;
    const first = candidates[0];
    const last = candidates[candidates.length - 1];
    if (e.shiftKey && document.activeElement === first) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault();
      first.focus();
    }
  };

  return createPortal(
    <div
      class="voile"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose.current();
      }}
    >
      <div class="dialogue" role="dialog" aria-modal="true" aria-labelledby={titleId} tabIndex={-1} ref={box} onKeyDown={keyDown}>
        <header>
          <h2 id={titleId}>{props.title}</h2>
          <button type="button" class="dismiss" aria-label={t('common.close')} title={t('common.close')} ref={closeButton} onClick={() => onClose.current()}>
            <Icon name="x" />
          </button>
        </header>
        <div class="dialogue-corps">{props.children}</div>
      </div>
    </div>,
    document.body,
  );
}
