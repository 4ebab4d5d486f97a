import { useEffect } from 'preact/hooks';

const lightQuery = '(prefers-color-scheme: light)';

/** Puts the class "light" on the html element for "light", or for "system" while the system is light. */
export function applyTheme(theme: string, systemLight: boolean): void {
  const light = theme === 'light' || (theme === 'system' && systemLight);
  document.documentElement.classList.toggle('light', light);
}

export function useTheme(theme: string): void {
  useEffect(() => {
    const query = window.matchMedia(lightQuery);
    const apply = () => applyTheme(theme, query.matches);
    apply();
    if (theme !== 'system') return;
    query.addEventListener('change', apply);
    return () => query.removeEventListener('change', apply);
  }, [theme]);
}
