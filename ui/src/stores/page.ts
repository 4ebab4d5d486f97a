import { leaveTryVoice } from '../bridge/commands';
import { createStore } from './store';

export const sectionIds = ['general', 'tryVoice', 'audio', 'voice', 'key', 'usage'] as const;
export type SectionId = (typeof sectionIds)[number];
export type SettingsPage = null | 'menu' | SectionId;

export interface PageState {
  page: SettingsPage;
  open(page: SettingsPage): void;
  close(): void;
}

export function createPageStore(leave: () => Promise<unknown> = leaveTryVoice) {
  return createStore<PageState>((set, get) => {
    const open = (page: SettingsPage) => {
      // Leaving the voice trial section always ends the native trial.
      if (get().page === 'tryVoice' && page !== 'tryVoice') void leave().catch(() => {});
      set({ page });
    };
    return { page: null, open, close: () => open(null) };
  });
}

export const pageStore = createPageStore();
