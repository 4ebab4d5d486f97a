// What jsdom lacks and the pages use: media queries, resize observers and a 2D canvas.
import { afterEach } from 'vitest';
import { cleanup } from '@testing-library/preact';

type Change = (e: MediaQueryListEvent) => void;

class FakeMediaQueryList extends EventTarget implements MediaQueryList {
  onchange: Change | null = null;
  constructor(readonly media: string) {
    super();
  }
  get matches(): boolean {
    return media.matches(this.media);
  }
  addListener(l: Change) {
    this.addEventListener('change', l as EventListener);
  }
  removeListener(l: Change) {
    this.removeEventListener('change', l as EventListener);
  }
}

/** Tests switch a query with media.set(query, true) and every list of it hears a change. */
export const media = {
  on: new Set<string>(),
  lists: new Set<FakeMediaQueryList>(),
  matches(query: string) {
    return this.on.has(query);
  },
  set(query: string, matches: boolean) {
    if (matches) this.on.add(query);
    else this.on.delete(query);
    for (const l of this.lists) {
      if (l.media !== query) continue;
      const e = new Event('change') as MediaQueryListEvent;
      Object.defineProperty(e, 'matches', { value: matches });
      l.dispatchEvent(e);
      l.onchange?.(e);
    }
  },
};

window.matchMedia = (query: string) => {
  const list = new FakeMediaQueryList(query);
  media.lists.add(list);
  return list;
};

class FakeResizeObserver implements ResizeObserver {
  constructor(_callback: ResizeObserverCallback) {}
  observe() {}
  unobserve() {}
  disconnect() {}
}
window.ResizeObserver ??= FakeResizeObserver;

HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement) {
  const noop = () => {};
  const gradient = () => ({ addColorStop: noop });
  return new Proxy({ canvas: this, createLinearGradient: gradient } as Record<string, unknown>, {
    get: (target, key: string) => (key in target ? target[key] : noop),
    set: (target, key: string, value) => ((target[key] = value), true),
  });
} as unknown as HTMLCanvasElement['getContext'];

/** The page's visibility as a minimised or hidden window gives it; tests switch it with set. */
export const visibility = {
  hidden: false,
  set(hidden: boolean) {
    this.hidden = hidden;
    document.dispatchEvent(new Event('visibilitychange'));
  },
};
Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (visibility.hidden ? 'hidden' : 'visible') });
Object.defineProperty(document, 'hidden', { configurable: true, get: () => visibility.hidden });

afterEach(() => {
  visibility.hidden = false;
  cleanup();
  media.on.clear();
  media.lists.clear();
});
