import { startDragging } from '../bridge/native';

export const dragRegion = { 'data-drag-region': '' } as const;

const controls = 'button, a, input, select, textarea, label, summary, [role="button"], [role="tab"], [role="radio"], [role="option"], [contenteditable]';

/** A press drags when a drag-region element comes before any control on the way up from its target. */
export function pressDrags(target: EventTarget | null): boolean {
  for (let el = target instanceof Element ? target : null; el; el = el.parentElement) {
    if (el.hasAttribute('data-drag-region')) return true;
    if (el.matches(controls)) return false;
  }
  return false;
}

export function installDragRegions(doc: Document = document): () => void {
  const down = (e: MouseEvent) => {
    if (e.button !== 0 || e.detail > 1 || !pressDrags(e.target)) return;
    e.preventDefault();
    startDragging().catch(() => {});
  };
  doc.addEventListener('mousedown', down);
  return () => doc.removeEventListener('mousedown', down);
}
