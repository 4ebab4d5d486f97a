import { useLayoutEffect, useReducer, useRef } from 'preact/hooks';

export type Listener<S> = (state: S, previous: S) => void;
export type Patch<S> = { [K in keyof S]?: S[K] };

export interface Store<S> {
  getState(): S;
  setState(patch: Patch<S> | ((state: S) => Patch<S>)): void;
  subscribe(listener: Listener<S>): () => void;
}

/** A small state record; listeners run only when a change gives a different record. */
export function createStore<S extends object>(init: (set: Store<S>['setState'], get: () => S) => S): Store<S> {
  let state: S;
  const listeners = new Set<Listener<S>>();
  const setState: Store<S>['setState'] = (partial) => {
    const patch = typeof partial === 'function' ? partial(state) : partial;
    const changed = (Object.keys(patch) as (keyof S)[]).some((k) => !Object.is(patch[k], state[k]));
    if (!changed) return;
    const previous = state;
    state = { ...state, ...patch };
    for (const l of [...listeners]) l(state, previous);
  };
  const get = () => state;
  state = init(setState, get);
  return {
    getState: get,
    setState,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** Reads a part of a store; the component redraws only when that part changes. */
export function useStore<S, T>(store: Store<S>, select: (state: S) => T, equal: (a: T, b: T) => boolean = Object.is): T {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const selected = select(store.getState());
  const last = useRef({ select, equal, selected });
  last.current = { select, equal, selected };
  useLayoutEffect(() => {
    const check = (state: S) => {
      const { select: sel, equal: eq, selected: prev } = last.current;
      if (!eq(sel(state), prev)) redraw(0);
    };
    const off = store.subscribe(check);
    // A change between render and subscription is not lost.
    check(store.getState());
    return off;
  }, [store]);
  return selected;
}
