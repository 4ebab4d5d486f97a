import { useEffect, useRef } from 'preact/hooks';
import { usePageEscape } from './settle';

export type DismissReason = 'outside' | 'escape' | 'windowBlur';

/**
 * While active, reports why an open popup should close. Escape uses the bubbling phase and the
 * page-wide "handled" mark (defaultPrevented), so an inner dialog that took the key wins.
 */
export function useWatchDismiss(
  active: boolean,
  isInside: (target: EventTarget | null) => boolean,
  onDismiss: (reason: DismissReason) => void,
  options: { windowBlur?: boolean } = {},
): void {
  const latest = useRef({ isInside, onDismiss });
  latest.current = { isInside, onDismiss };
  const windowBlur = options.windowBlur ?? false;
  useEffect(() => {
    if (!active) return;
    const press = (e: PointerEvent) => {
      if (!latest.current.isInside(e.target)) latest.current.onDismiss('outside');
    };
    const blur = () => latest.current.onDismiss('windowBlur');
    document.addEventListener('pointerdown', press, true);
    if (windowBlur) window.addEventListener('blur', blur);
    return () => {
      document.removeEventListener('pointerdown', press, true);
      window.removeEventListener('blur', blur);
    };
  }, [active, windowBlur]);
  usePageEscape(active, () => latest.current.onDismiss('escape'));
}
