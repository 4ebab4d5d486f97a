// The table of page states: every one is photographed in both themes and both languages and
// goes through the accessibility pass. Screens add their own rows as they come.
import type { Page } from 'playwright-core';
import type { FakeSetup } from '../fakeBridge';
import type { Harness, OpenOptions } from './harness';

export type Lang = 'en' | 'fr';
export type Theme = 'dark' | 'light';

export interface PageState {
  id: string;
  /** The real page in one of its windows, or a gallery fixture in the main window's frame. */
  view: 'main' | 'bubble' | { fixture: string };
  setup?: FakeSetup;
  snapshot?: Record<string, unknown>;
  viewport?: { width: number; height: number };
  screen?: { width: number; height: number };
  /** What to do once the page stands, to reach the state. */
  steps?: (page: Page, lang: Lang) => Promise<void>;
}

export const snapshot = (settings: Record<string, unknown> = {}, over: Record<string, unknown> = {}) => ({
  translationEnabled: false,
  translationElapsedMs: 0,
  mode: 'call',
  apiKeyPresent: true,
  settings: { theme: 'dark', uiLanguage: 'en', onboardingDone: true, languages: { mine: 'en', theirs: 'fr' }, ...settings },
  outbound: { lastError: null, state: { name: 'off', blockCause: null } },
  inbound: { lastError: null, appMissing: false },
  recording: { state: 'empty', saving: false },
  assembly: { voice: 'Kore' },
  sentence: { phase: 'idle', outcome: 'none', tooLong: false, maxSentenceSecs: 20 },
  ...over,
});

const trying = (sentence: Record<string, unknown>, outbound: Record<string, unknown> = { state: { name: 'streaming' } }) =>
  snapshot({}, { mode: 'tryVoice', outbound, sentence: { outcome: 'none', tooLong: false, maxSentenceSecs: 20, ...sentence } });

const word = (lang: Lang, en: string, fr: string) => (lang === 'en' ? en : fr);
const click = (en: string | RegExp, fr: string | RegExp) => async (page: Page, lang: Lang) => {
  await page.getByRole('button', { name: lang === 'en' ? en : fr }).first().click();
};
const typeAndSubmit = async (page: Page, lang: Lang) => {
  await page.locator('#api-key-field').fill('  AIza-not-a-real-key  ');
  await page.getByRole('button', { name: word(lang, 'Check and save', 'Vérifier et enregistrer') }).click();
};
const update = (status: Record<string, unknown>) => ({
  answers: { update_status: { supported: true, version: '0.3.0', progress: null, postponed: false, error: null, ...status } },
});
const cable = (status: Record<string, unknown>, more: FakeSetup = {}): FakeSetup => ({
  ...more,
  answers: { cable_setup_status: status, ...more.answers },
});
const install = click('Install VB-CABLE', 'Installer VB-CABLE');
const main = (settings: Record<string, unknown> = {}) => ({ answers: { get_snapshot: snapshot(settings) } });

export const pageStates: PageState[] = [
  { id: 'frame-main', view: 'main', setup: main() },
  { id: 'frame-main-filled', view: 'main', setup: main(), screen: { width: 480, height: 640 } },
  { id: 'frame-loading', view: 'main', setup: {} },
  { id: 'frame-bubble', view: 'bubble', setup: main() },
  { id: 'frame-settings-menu', view: 'main', setup: main(), steps: click('Settings', 'Réglages') },
  {
    id: 'frame-onboarding',
    view: 'main',
    setup: { answers: { get_snapshot: snapshot({ onboardingDone: false }), onboarding_entry: 'unfinished' } },
  },
  { id: 'images', view: { fixture: 'images' } },
  { id: 'controls', view: { fixture: 'controls' } },
  { id: 'controls-wide', view: { fixture: 'controls' }, viewport: { width: 680, height: 520 } },
  {
    id: 'controls-dropdown-open',
    view: { fixture: 'controls' },
    steps: async (page) => {
      await page.getByRole('combobox').click();
      await page.getByRole('listbox').waitFor();
    },
  },
  { id: 'notes-update', view: { fixture: 'notes' }, setup: update({ stage: 'available' }) },
  { id: 'notes-update-error', view: { fixture: 'notes' }, setup: update({ stage: 'available', error: 'update_unreachable' }) },
  { id: 'notes-update-downloading', view: { fixture: 'notes' }, setup: update({ stage: 'downloading', progress: 42 }) },
  { id: 'notes-update-installing', view: { fixture: 'notes' }, setup: update({ stage: 'installing' }) },
  { id: 'key-choice', view: { fixture: 'key-choice' } },
  { id: 'key-paid', view: { fixture: 'key-paid' } },
  { id: 'key-checking', view: { fixture: 'key-free' }, setup: { never: ['verify_and_store_api_key'] }, steps: typeAndSubmit },
  { id: 'key-rejected', view: { fixture: 'key-free' }, setup: { failures: { verify_and_store_api_key: 'api_key_rejected' } }, steps: typeAndSubmit },
  {
    id: 'key-verification',
    view: { fixture: 'key-free' },
    setup: { failures: { verify_and_store_api_key: 'key_verification_required' } },
    steps: typeAndSubmit,
  },
  { id: 'key-accepted', view: { fixture: 'key-free' }, steps: typeAndSubmit },
  { id: 'key-howto', view: { fixture: 'key-free' }, steps: click('How do I get a key?', 'Comment obtenir une clé ?') },
  { id: 'key-howto-paid', view: { fixture: 'key-paid' }, steps: click(/paid key\?/, /clé payante/) },
  { id: 'trial-ready', view: { fixture: 'trial' }, snapshot: snapshot() },
  { id: 'trial-not-ready', view: { fixture: 'trial' }, snapshot: snapshot({ languages: null }, { apiKeyPresent: false }) },
  { id: 'trial-listening', view: { fixture: 'trial' }, snapshot: trying({ phase: 'listening', tooLong: true }) },
  { id: 'trial-translating', view: { fixture: 'trial' }, snapshot: trying({ phase: 'translating' }) },
  { id: 'trial-playing', view: { fixture: 'trial' }, snapshot: trying({ phase: 'playing' }) },
  { id: 'trial-blocked', view: { fixture: 'trial' }, snapshot: trying({ phase: 'idle' }, { state: { name: 'blocked', blockCause: 'keyRejected' } }) },
  { id: 'trial-no-speech', view: { fixture: 'trial' }, snapshot: snapshot({}, { sentence: { phase: 'idle', outcome: 'noSpeech' } }) },
  { id: 'cable-absent', view: { fixture: 'cable' }, setup: cable({ shipped: true, presence: 'absent' }) },
  { id: 'cable-not-shipped', view: { fixture: 'cable' }, setup: cable({ shipped: false, presence: 'absent' }) },
  {
    id: 'cable-installing',
    view: { fixture: 'cable' },
    setup: cable({ shipped: true, presence: 'absent' }, { never: ['install_cable'] }),
    steps: install,
  },
  {
    id: 'cable-restart',
    view: { fixture: 'cable' },
    setup: cable({ shipped: true, presence: 'absent' }, { answers: { install_cable: 'hidden' } }),
    steps: install,
  },
  {
    id: 'cable-declined',
    view: { fixture: 'cable-short' },
    setup: cable({ shipped: true, presence: 'absent' }, { failures: { install_cable: 'cable_declined' } }),
    steps: install,
  },
  {
    id: 'cable-untrusted',
    view: { fixture: 'cable' },
    setup: cable({ shipped: true, presence: 'absent' }, { failures: { install_cable: 'cable_untrusted' } }),
    steps: install,
  },
  ...bubbleStates(),
  { id: 'pair', view: { fixture: 'pair' }, snapshot: snapshot({ languages: { mine: 'en', theirs: 'zh-Hant' } }) },
  { id: 'pair-empty', view: { fixture: 'pair' }, snapshot: snapshot({ languages: { mine: 'pt-BR', theirs: null } }, { mode: 'listen' }) },
  {
    id: 'pair-menu',
    view: { fixture: 'pair' },
    viewport: { width: 480, height: 560 },
    snapshot: snapshot({ favoriteLanguages: ['fr', 'de'], recentLanguages: ['it', 'fr', 'ja'] }),
    steps: async (page) => {
      await page.locator('#lang-theirs-label + button').click();
      await page.keyboard.press('ArrowDown');
    },
  },
  {
    id: 'pair-search',
    view: { fixture: 'pair' },
    viewport: { width: 480, height: 560 },
    snapshot: snapshot({}, { mode: 'speak' }),
    steps: async (page, lang) => {
      await page.locator('#lang-theirs-label + button').click();
      await page.keyboard.type(lang === 'en' ? 'ger' : 'tch');
    },
  },
  {
    id: 'pair-confirm',
    view: { fixture: 'pair' },
    snapshot: snapshot({}, { translationEnabled: true }),
    steps: async (page) => {
      await page.locator('#lang-theirs-label + button').click();
      await page.keyboard.type('de');
      await page.keyboard.press('Enter');
    },
  },
];

function bubbleStates(): PageState[] {
  const live = { state: { name: 'streaming' }, connection: { quality: 'normal', cause: null }, lastError: null, medianLatencyMs: 1200 };
  const base = (settings: Record<string, unknown> = {}, over: Record<string, unknown> = {}) =>
    snapshot(
      { callScope: 'both', bubbleStyle: 'full', speakOutput: { kind: 'device' }, ...settings },
      { devices: { appCaptureSupported: true }, assembly: { voice: 'Kore', listen: { app: 'C:\\Apps\\Call.exe' } }, ...over },
    );
  const on = (over: Record<string, unknown> = {}, settings: Record<string, unknown> = {}) =>
    base(settings, { translationEnabled: true, translationElapsedMs: 83_000, outbound: live, inbound: live, ...over });
  const bubble = (id: string, snap: Record<string, unknown>, more: Partial<PageState> = {}): PageState => ({
    id,
    view: 'bubble',
    setup: { label: 'bubble', answers: { get_snapshot: snap, bubble_room: { above: 400, below: 100 } } },
    viewport: { width: 900, height: 120 },
    ...more,
  });
  const openTheirs = async (page: Page) => {
    await page.locator('.lb[data-lang-side="theirs"]').click();
    await page.locator('.bulle-panneau:not(.mesure)').waitFor();
  };
  return [
    bubble('bubble-off', base()),
    bubble('bubble-live', on()),
    bubble('bubble-weak', on({ outbound: { ...live, connection: { quality: 'weak', cause: 'overloaded' } } })),
    bubble('bubble-device-error', on({ outbound: { ...live, lastError: 'device_lost' } })),
    bubble('bubble-no-languages', base({ languages: null })),
    bubble('bubble-listen', base({}, { mode: 'listen', assembly: { voice: null, listen: { app: 'C:\\Apps\\Player.exe' } } })),
    bubble('bubble-compact', base({ bubbleStyle: 'compact', languages: { mine: 'pt-BR', theirs: 'pt-PT' } })),
    bubble('bubble-compact-live', on({}, { bubbleStyle: 'compact', callScope: 'other', languages: { mine: 'en', theirs: null } })),
    bubble('bubble-panel', base(), { viewport: { width: 900, height: 520 }, steps: openTheirs }),
  ];
}

/** Opens a state in a theme and a language and takes the steps that reach it. */
export async function openState(h: Harness, state: PageState, theme: Theme, lang: Lang, extra: OpenOptions = {}): Promise<Page> {
  const setup = structuredClone(state.setup ?? {});
  const snap = setup.answers?.get_snapshot as { settings: Record<string, unknown> } | undefined;
  if (snap) Object.assign(snap.settings, { theme, uiLanguage: lang });
  const gallery = typeof state.view === 'object' ? { fixture: state.view.fixture, theme, lang, snapshot: state.snapshot as never } : undefined;
  const page = await h.open({
    query: state.view === 'bubble' ? '?view=bubble' : '',
    locale: lang === 'fr' ? 'fr-FR' : 'en-US',
    colorScheme: theme,
    setup,
    viewport: state.viewport,
    screen: state.screen,
    gallery,
    ...extra,
  });
  await page.waitForSelector(gallery ? '.contenu > *' : '.tb, .bulle');
  await page.evaluate(() => document.fonts.ready);
  await state.steps?.(page, lang);
  await page.waitForFunction(() => [...document.images].every((i) => i.complete));
  return page;
}

