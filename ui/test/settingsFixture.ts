import type { Snapshot } from '../src/stores/types';

/** A stopped engine with a free key, for the settings sections. */
export const settingsSnap = (settings: Record<string, unknown> = {}, over: Record<string, unknown> = {}): Snapshot => ({
  translationEnabled: false,
  translationElapsedMs: 0,
  mode: 'call',
  apiKeyPresent: true,
  apiKeys: { free: true, paid: false, active: 'free' },
  settings: { theme: 'dark', uiLanguage: 'en', onboardingDone: true, ...settings },
  ...over,
});
