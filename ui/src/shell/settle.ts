import { useEffect, useRef } from 'preact/hooks';

/**
 * Escape pressed anywhere and not handled by something inner (a dialog, a menu, a shortcut capture)
 * calls onEscape and marks the key handled. Bubbling phase, so inner handlers run first.
 */
export function usePageEscape(active: boolean, onEscape: () => void): void {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  useEffect(() => {
    if (!active) return;
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.preventDefault();
      latest.current();
    };
    document.addEventListener('keydown', key);
    return () => document.removeEventListener('keydown', key);
  }, [active]);
}
