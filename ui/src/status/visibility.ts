// A hidden page (its window minimised or hidden) draws nothing: its loops stop and wait to be shown.

export function pageHidden(): boolean {
  return document.visibilityState === 'hidden';
}

/** Calls back with the page's new state on every change; returns the stop. */
export function onVisibility(callback: (hidden: boolean) => void): () => void {
  const changed = () => callback(pageHidden());
  document.addEventListener('visibilitychange', changed);
  return () => document.removeEventListener('visibilitychange', changed);
}
