import { useEffect } from 'preact/hooks';
import { fitMain } from '../bridge/commands';

const shrinkDelayMs = 400;

/**
 * Keeps the main window as high as asked: growing at once, shrinking only once the height has
 * held for a moment, so a panel that closes and reopens does not make the window jump.
 */
export class FitController {
  private last: number | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly send: (height: number) => Promise<unknown> = fitMain) {}

  ask(height: number): void {
    if (height === this.last) return;
    this.cancel();
    const shrinking = this.last !== null && height < this.last;
    this.last = height;
    if (!shrinking) return this.fire(height);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.fire(height);
    }, shrinkDelayMs);
  }

  stop(): void {
    this.cancel();
  }

  private cancel() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private fire(height: number) {
    this.send(Math.ceil(height)).catch(() => {});
  }
}

function bottomPadding(container: HTMLElement): number {
  const value = parseFloat(getComputedStyle(container).paddingBottom);
  return Number.isFinite(value) ? value : 0;
}

/** Asks the window to be as high as the panel inside the container; ends with the page. */
export function fitToPanel(container: HTMLElement | null, panelId: string): () => void {
  const panel = container?.ownerDocument.getElementById(panelId) ?? null;
  if (!container || !panel || typeof ResizeObserver === 'undefined') return () => {};
  const fit = new FitController();
  const measure = () => fit.ask(Math.ceil(panel.getBoundingClientRect().bottom + container.scrollTop + bottomPadding(container)));
  const observer = new ResizeObserver(measure);
  observer.observe(panel);
  measure();
  return () => {
    observer.disconnect();
    fit.stop();
  };
}

export function useFitToPanel(container: HTMLElement | null, panelId: string, restartOn: unknown = null): void {
  useEffect(() => fitToPanel(container, panelId), [container, panelId, restartOn]);
}
