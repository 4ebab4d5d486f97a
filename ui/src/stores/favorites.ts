import { useLayoutEffect, useReducer, useRef } from 'preact/hooks';

export interface FavoritesSettings<T> {
  toggled(list: T[], item: T): T[];
  full(list: T[], item: T): boolean;
  fullCode: string;
  save(list: T[]): Promise<unknown>;
}

const keyOf = <T>(list: T[]) => list.join('\n');

/**
 * An optimistic favourites list: each toggle shows at once; a late snapshot of an intermediate step
 * does not undo later steps, and a change made elsewhere wins.
 */
export class FavoritesToggle<T> {
  private optimistic: T[] | null = null;
  private pending: string[] = [];
  private saved: T[];

  constructor(
    saved: T[] | null,
    private readonly settings: FavoritesSettings<T>,
    private readonly onError: (failure: unknown) => void,
    private readonly changed: () => void = () => {},
  ) {
    this.saved = saved ?? [];
  }

  get favorites(): T[] {
    return this.optimistic ?? this.saved;
  }

  toggle(item: T): boolean {
    const shown = this.favorites;
    if (this.settings.full(shown, item)) {
      this.onError(this.settings.fullCode);
      return false;
    }
    const next = this.settings.toggled(shown, item);
    const key = keyOf(next);
    this.optimistic = next;
    this.pending.push(key);
    this.changed();
    this.settings.save(next).catch((failure) => {
      if (this.pending[this.pending.length - 1] === key) {
        this.pending = [];
        this.optimistic = null;
        this.changed();
      }
      this.onError(failure);
    });
    return true;
  }

  /** A new saved list from a snapshot. */
  savedChanged(saved: T[] | null): void {
    this.saved = saved ?? [];
    const key = keyOf(this.saved);
    const at = this.pending.indexOf(key);
    if (at >= 0 && at < this.pending.length - 1) {
      this.pending = this.pending.slice(at + 1);
    } else {
      this.pending = [];
      this.optimistic = null;
    }
    this.changed();
  }
}

export function useFavoritesToggle<T>(saved: T[] | null, settings: FavoritesSettings<T>, onError: (failure: unknown) => void) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const latest = useRef({ settings, onError });
  latest.current = { settings, onError };
  const ref = useRef<FavoritesToggle<T>>();
  ref.current ??= new FavoritesToggle<T>(
    saved,
    {
      toggled: (l, i) => latest.current.settings.toggled(l, i),
      full: (l, i) => latest.current.settings.full(l, i),
      get fullCode() {
        return latest.current.settings.fullCode;
      },
      save: (l) => latest.current.settings.save(l),
    },
    (f) => latest.current.onError(f),
    () => redraw(0),
  );
  const savedKey = keyOf(saved ?? []);
  const first = useRef(true);
  useLayoutEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    ref.current!.savedChanged(saved);
  }, [savedKey]);
  const toggle = ref.current;
  return { favorites: toggle.favorites, toggle: (item: T) => toggle.toggle(item) };
}
