// What the mode screen and its start block tell each other beyond the snapshot.
import type { Mode } from '../../bridge/commands';
import { createStore } from '../../stores/store';

export interface StartLinkState {
  /** The mode chosen while translation runs in another one (the mode screen keeps it here). */
  pendingMode: Mode | null;
  /** Raised by the cause card's languages action; the mode screen opens its "theirs" list once per step. */
  languagesAsked: number;
  setPendingMode(mode: Mode | null): void;
  askLanguages(): void;
}

export function createStartLink() {
  return createStore<StartLinkState>((set, get) => ({
    pendingMode: null,
    languagesAsked: 0,
    setPendingMode: (pendingMode) => set({ pendingMode }),
    askLanguages: () => set({ languagesAsked: get().languagesAsked + 1 }),
  }));
}

export const startLink = createStartLink();
