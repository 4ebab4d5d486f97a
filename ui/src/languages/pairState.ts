import { useEffect, useRef, useState } from 'preact/hooks';
import { knownErrorCode } from '../bridge/errors';
import { setFavoriteLanguages, setLanguages } from '../bridge/commands';
import { engineStore } from '../stores/engine';
import { useFavoritesToggle } from '../stores/favorites';
import { favoritesFull, samePair, toggleFavorite, type LanguagePair, type Side } from './catalog';

export type ChangeSide = Side | 'swap';

export interface PendingChange {
  next: LanguagePair;
  before: LanguagePair | null;
  code: string;
  side: ChangeSide;
}

const showError = (failure: unknown) => engineStore.getState().setError(knownErrorCode(failure));
const complete = (p: LanguagePair | null) => p !== null && p.mine !== null && p.theirs !== null;

/**
 * The pair the user is choosing: shown at once (optimistic), held for a confirmation while
 * translation runs, sent with set_languages, and put back when sending fails.
 */
export function usePairChanges(pair: LanguagePair | null, confirmChanges: boolean, onSettled: (side: ChangeSide) => void = () => {}) {
  const [optimistic, setOptimisticState] = useState<LanguagePair | null>(null);
  const [pending, setPendingState] = useState<PendingChange | null>(null);
  // Mirrors, so handlers called twice in one turn see their own changes.
  const now = useRef({ optimistic, pending, pair, confirmChanges });
  now.current.pair = pair;
  now.current.confirmChanges = confirmChanges;
  const setOptimistic = (p: LanguagePair | null) => {
    now.current.optimistic = p;
    setOptimisticState(p);
  };
  const setPending = (p: PendingChange | null) => {
    now.current.pending = p;
    setPendingState(p);
  };

  const apply = (next: LanguagePair, before: LanguagePair | null) => {
    setOptimistic(next);
    setLanguages(next).catch((failure) => {
      setOptimistic(before);
      showError(failure);
    });
  };

  const propose = (next: LanguagePair, code: string, side: ChangeSide) => {
    const { optimistic: was, pending: held } = now.current;
    if (samePair(next, now.current.pair)) {
      setOptimistic(null);
      setPending(null);
    } else if (now.current.confirmChanges) {
      setPending({ next, before: held ? held.before : was, code, side });
      setOptimistic(next);
    } else {
      apply(next, was);
    }
  };

  const shown = (): LanguagePair => now.current.optimistic ?? now.current.pair ?? { mine: null, theirs: null };

  const choose = (side: Side, code: string) => {
    const next = { ...shown(), [side]: code };
    if (next.mine !== null && next.theirs !== null) propose(next, code, side);
    else setOptimistic(next);
  };

  const confirm = () => {
    const held = now.current.pending;
    if (!held) return;
    setPending(null);
    apply(held.next, held.before);
    onSettled(held.side);
  };

  const cancel = () => {
    const held = now.current.pending;
    if (!held) return;
    setPending(null);
    setOptimistic(held.before);
    onSettled(held.side);
  };

  // A new saved pair replaces a complete optimistic one; a single chosen side waits for the other.
  const pairKey = `${pair?.mine ?? ''}|${pair?.theirs ?? ''}`;
  const firstPair = useRef(true);
  useEffect(() => {
    if (firstPair.current) {
      firstPair.current = false;
      return;
    }
    if (complete(now.current.optimistic)) setOptimistic(null);
  }, [pairKey]);

  // Translation stopped while a change waited: nothing left to restart, apply it.
  useEffect(() => {
    const held = now.current.pending;
    if (!confirmChanges && held) {
      setPending(null);
      apply(held.next, held.before);
    }
  }, [confirmChanges]);

  return { shown: optimistic ?? pair ?? { mine: null, theirs: null }, pending, choose, propose, confirm, cancel };
}

/** The favourite languages, shown at once and saved with set_favorite_languages. */
export function useLanguageFavorites(saved: string[] | null) {
  return useFavoritesToggle<string>(
    saved,
    { toggled: toggleFavorite, full: favoritesFull, fullCode: 'favorites_full', save: setFavoriteLanguages },
    showError,
  );
}
