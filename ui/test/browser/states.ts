// The table of page states: every one is photographed in both themes and both languages and
// goes through the accessibility pass. Screens add their own rows as they come.
import type { Page } from 'playwright-core';
import type { FakeSetup } from '../fakeBridge';
import { appIconPng } from './appIconPng';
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
  /** The browser's language, when it is not that of the page's texts. */
  locale?: string;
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

/** An engine event sent to the page, as the native side sends it. */
const emit = (event: Record<string, unknown>) => (page: Page) =>
  page.evaluate((e) => (window as unknown as { __fake: { emit(n: string, p: unknown): void } }).__fake.emit('engine:event', e), event);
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

const render = (id: string, name: string, kind = 'physical', isDefault = false) => ({ id, name, flow: 'render', kind, isDefault });
const capture = (id: string, name: string, kind = 'physical', isDefault = false) => ({ id, name, flow: 'capture', kind, isDefault });
const devices = (over: Record<string, unknown> = {}) => ({
  capture: [capture('m1', 'Microphone (USB Audio)', 'physical', true), capture('cable-out', 'CABLE Output', 'virtual')],
  render: [render('spk', 'Speakers (Realtek)', 'physical', true), render('hp', 'Headset'), render('cable-in', 'CABLE Input', 'virtual')],
  apps: [{ id: 'app1', displayName: 'Meeting app', isBrowser: false }],
  appCaptureSupported: true,
  virtualMic: { status: 'ready', renderDevice: 'cable-in', isDefaultMicrophone: false },
  inUse: { microphone: null, voiceOutput: null, listenOutput: null },
  ...over,
});
const usage = (costs: number[], ms: number[]) => ({
  ...Object.fromEntries(['session', 'today', 'month'].map((p, i) => [p, { inputTokens: 0, outputTokens: 0, sentAudioMs: ms[i], costUsdMicros: costs[i] }])),
  peakInputPerMinute: 2400,
});
export const settingsSnapshot = (settings: Record<string, unknown> = {}, over: Record<string, unknown> = {}) =>
  snapshot(
    {
      voiceOutbound: { kind: 'prebuilt', name: 'Kore' }, favoriteVoices: [],
      startMode: 'call', closeAction: 'tray', bubbleStyle: 'full', toggleShortcut: 'Ctrl+Alt+T', checkUpdates: true, callScope: 'both',
      microphone: null, headphones: 'gone', callApp: null, speakerMode: false, speakOutput: { kind: 'device', deviceId: null },
      speakPlayback: 'continuous', speakEchoGuard: true, translationVolume: 80, originalVolume: 30,
      dailyCapUsdMicros: 5_000_000, monthlyCapUsdMicros: null, notifySpending: true, stopAtCap: false, ...settings,
    },
    {
      devices: devices(),
      apiKeys: { free: true, paid: true, active: 'paid' },
      usage: usage([4_000, 1_250_000, 38_420_000], [125_000, 3_720_000, 45_000_000]),
      savedUsage: 'read',
      pricing: { retrieved: '2026-03-14', freeInputTokensPerMinute: 1_000_000 },
      ...over,
    },
  );
/** The main window opened on a settings section, as when the native side asks for one. */
export const section = (id: string, snap: Record<string, unknown> = settingsSnapshot(), more: Record<string, unknown> = {}): FakeSetup => ({
  answers: { get_snapshot: snap, take_settings_section: id, toggle_shortcut_problem: null, ...more },
});
const wide = { width: 760, height: 640 };
const narrowest = { width: 360, height: 640 };
/** The main window on the first-run guide, opened where the entry and the set-up put it. */
export const onboarding = (entry: string, settings: Record<string, unknown> = {}, over: Record<string, unknown> = {}): FakeSetup => ({
  answers: {
    get_snapshot: snapshot({ onboardingDone: false, consentAccepted: true, ...settings }, { apiKeys: { free: true, paid: false, active: 'free' }, ...over }),
    onboarding_entry: entry,
  },
});
const voiceList = [
  { name: 'Kore', displayName: 'Kore', languageCode: 'fr-FR', gender: 'female', accent: null, pitch: 'Middle', description: 'Ferme et claire' },
  { name: 'Puck', displayName: 'Puck', languageCode: 'fr-CA', gender: 'male', accent: 'Québécois', pitch: 'Middle', description: null },
  { name: 'Aoede', displayName: 'Aoede', languageCode: 'fr-FR', gender: 'female', accent: null, pitch: 'Higher', description: 'Légère' },
  { name: 'Charon', displayName: 'Charon', languageCode: 'fr-FR', gender: 'male', accent: null, pitch: 'Lower', description: 'Posée' },
  { name: 'Zephyr', displayName: 'Zephyr', languageCode: null, gender: 'neutral', accent: null, pitch: null, description: 'Lumineuse' },
];

export const pageStates: PageState[] = [
  { id: 'frame-main', view: 'main', setup: main() },
  { id: 'frame-main-filled', view: 'main', setup: main(), screen: { width: 480, height: 640 } },
  { id: 'frame-loading', view: 'main', setup: {} },
  { id: 'frame-bubble', view: 'bubble', setup: main() },
  { id: 'frame-settings-menu', view: 'main', setup: main(), steps: click('Settings', 'Réglages') },
  { id: 'settings-general', view: 'main', setup: section('general') },
  { id: 'settings-general-wide', view: 'main', setup: section('general', settingsSnapshot(), update({ stage: 'available', error: 'update_unreachable' }).answers), viewport: wide },
  {
    id: 'settings-general-capture',
    view: 'main',
    setup: section('general', settingsSnapshot(), { toggle_shortcut_problem: 'shortcut_taken' }),
    steps: async (page) => {
      await page.locator('.touches').click();
      await page.keyboard.press('Shift+KeyA');
    },
  },
  { id: 'settings-general-unsupported', view: 'main', setup: section('general', settingsSnapshot({ toggleShortcut: null }), update({ supported: false, stage: 'none' }).answers) },
  { id: 'settings-try-voice', view: 'main', setup: section('tryVoice') },
  { id: 'settings-audio', view: 'main', setup: section('audio'), viewport: wide },
  {
    id: 'settings-audio-speak-wide',
    view: 'main',
    setup: section('audio'),
    viewport: wide,
    steps: async (page, lang) => {
      await page.getByRole('heading', { name: word(lang, 'Speak mode', 'Mode parole') }).evaluate((h) => h.scrollIntoView({ block: 'start' }));
    },
  },
  {
    id: 'settings-audio-no-cable',
    view: 'main',
    setup: section(
      'audio',
      settingsSnapshot(
        { speakOutput: { kind: 'file' }, callScope: 'mine' },
        { devices: devices({ virtualMic: { status: 'missing' }, appCaptureSupported: false, apps: [] }) },
      ),
      { cable_setup_status: { shipped: true, presence: 'absent' } },
    ),
  },
  {
    id: 'settings-audio-live',
    view: 'main',
    setup: section('audio', settingsSnapshot({}, { mode: 'speak', translationEnabled: true, translationElapsedMs: 61_000 })),
  },
  { id: 'settings-voice', view: 'main', setup: section('voice', settingsSnapshot(), { voice_list: voiceList }), viewport: wide },
  {
    id: 'settings-voice-open',
    view: 'main',
    setup: section('voice', settingsSnapshot({ favoriteVoices: ['Puck'] }), { voice_list: voiceList }),
    steps: async (page) => {
      await page.locator('.voix-choisie > .sel').click();
      await page.getByRole('grid').waitFor();
    },
  },
  {
    id: 'settings-voice-no-key',
    view: 'main',
    setup: section('voice', settingsSnapshot({ voiceOutbound: { kind: 'reproduced' } }, { apiKeyPresent: false, apiKeys: { free: false, paid: false, active: 'free' } })),
  },
  {
    id: 'settings-voice-list-error',
    view: 'main',
    setup: { ...section('voice', settingsSnapshot({ voiceOutbound: null })), failures: { voice_list: 'network' } },
  },
  { id: 'settings-key', view: 'main', setup: section('key'), viewport: wide },
  { id: 'settings-key-busy', view: 'main', setup: section('key', settingsSnapshot({}, { translationEnabled: true })) },
  {
    id: 'settings-key-first',
    view: 'main',
    setup: section('key', settingsSnapshot({}, { apiKeyPresent: false, apiKeys: { free: false, paid: false, active: 'free' } })),
  },
  {
    id: 'settings-key-delete-armed',
    view: 'main',
    setup: section('key'),
    steps: async (page, lang) => {
      await page.getByRole('button', { name: word(lang, 'Delete', 'Supprimer') }).first().click();
    },
  },
  { id: 'settings-usage-paid', view: 'main', setup: section('usage'), viewport: wide },
  { id: 'settings-usage-reset', view: 'main', setup: section('usage', settingsSnapshot({}, { savedUsage: 'reset' })) },
  {
    id: 'settings-usage-free',
    view: 'main',
    setup: section('usage', settingsSnapshot({}, { apiKeys: { free: true, paid: false, active: 'free' }, savedUsage: 'unread', pricing: { retrieved: '2026-03-14', freeInputTokensPerMinute: 1200 } })),
  },
  {
    id: 'frame-onboarding',
    view: 'main',
    setup: { answers: { get_snapshot: snapshot({ onboardingDone: false }), onboarding_entry: 'unfinished' } },
  },
  { id: 'onboarding-languages', view: 'main', setup: onboarding('postponed', { languages: null, recentLanguages: ['es'] }) },
  {
    id: 'onboarding-languages-menu',
    view: 'main',
    setup: onboarding('postponed', { languages: null, recentLanguages: ['es'] }),
    steps: async (page) => {
      await page.locator('#lang-theirs-label + button').click();
      await page.getByRole('listbox').waitFor();
    },
  },
  // A system language outside the catalog: nothing to suggest, both fields empty, at the smallest width.
  { id: 'onboarding-languages-empty', view: 'main', setup: onboarding('postponed', { languages: null }), locale: 'cy-GB', viewport: narrowest },
  {
    id: 'onboarding-languages-empty-menu',
    view: 'main',
    setup: onboarding('postponed', { languages: null }),
    locale: 'cy-GB',
    viewport: narrowest,
    steps: async (page) => {
      await page.locator('#lang-mine-label + button').click();
      await page.getByRole('listbox').waitFor();
    },
  },
  {
    id: 'onboarding-connection',
    view: 'main',
    setup: onboarding('unfinished', { consentAccepted: false }, { apiKeyPresent: false }),
    steps: async (page, lang) => {
      await page.getByRole('button', { name: word(lang, 'Get started', 'Commencer') }).first().click();
      await page.getByRole('button', { name: word(lang, 'Next', 'Suivant') }).click();
      await page.locator('#api-key-field').waitFor();
    },
  },
  {
    id: 'onboarding-connection-ready',
    view: 'main',
    setup: onboarding('postponed', { consentAccepted: false }),
  },
  {
    id: 'onboarding-try-voice',
    view: 'main',
    setup: onboarding('postponed', { consentAccepted: false }),
    steps: async (page, lang) => {
      await page.getByRole('checkbox').check();
      await page.getByRole('button', { name: word(lang, 'Next', 'Suivant') }).click();
      await page.locator('.essai').waitFor();
    },
  },
  { id: 'onboarding-calls', view: 'main', setup: onboarding('unfinished', {}, { devices: { virtualMic: { status: 'ready', renderDevice: 'c', isDefaultMicrophone: true } } }) },
  {
    id: 'onboarding-calls-narrowest',
    view: 'main',
    setup: onboarding('unfinished', {}, { devices: { virtualMic: { status: 'ready', renderDevice: 'c', isDefaultMicrophone: false } } }),
    viewport: narrowest,
  },
  {
    id: 'onboarding-calls-missing',
    view: 'main',
    setup: {
      ...onboarding('unfinished', {}, { devices: { virtualMic: { status: 'missing' } } }),
      answers: { ...onboarding('unfinished', {}, { devices: { virtualMic: { status: 'missing' } } }).answers, cable_setup_status: { shipped: true, presence: 'absent' } },
    },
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
  ...modeStates(),
  ...startStates(),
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
  const emitError = (code: string) => async (page: Page) => {
    await emit({ type: 'error', data: { code } })(page);
    await page.waitForFunction(() => !document.querySelector('.etat-b > .pret:not(.arret)'));
  };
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
    bubble('bubble-impossible', base({}, { apiKeyPresent: false })),
    bubble('bubble-idle-stopped', base(), { steps: emitError('idle_stopped') }),
    bubble('bubble-problem', base(), { steps: emitError('network') }),
    bubble('bubble-untranslated', on({ outbound: { ...live, untranslated: true } })),
  ];
}

function modeStates(): PageState[] {
  const live = { state: { name: 'streaming' }, connection: { quality: 'normal', cause: null }, lastError: null, output: 'translation', medianLatencyMs: 1200 };
  const call = { voice: { output: { kind: 'cable' } }, listen: { app: 'app1' } };
  const base = (settings: Record<string, unknown> = {}, over: Record<string, unknown> = {}) =>
    snapshot(
      { callScope: 'both', speakOutput: { kind: 'device', deviceId: null }, headphones: null, stopAtCap: false, monthlyCapUsdMicros: null, ...settings },
      { devices: devices(), assembly: call, apiKeys: { free: true, paid: false, active: 'free' }, savedUsage: 'read', ...over },
    );
  const on = (over: Record<string, unknown> = {}, settings: Record<string, unknown> = {}) =>
    base(settings, { translationEnabled: true, translationElapsedMs: 83_000, outbound: live, inbound: live, ...over });
  const speak = (recording: Record<string, unknown>, over: Record<string, unknown> = {}) =>
    base({ speakOutput: { kind: 'file' } }, { mode: 'speak', assembly: { voice: { output: { kind: 'file' } }, listen: null }, recording, ...over });
  const ready = speak({ state: 'ready', saving: false, durationMs: 74_000 });
  const mode = (id: string, snap: Record<string, unknown>, more: Partial<PageState> & { answers?: Record<string, unknown> } = {}): PageState => {
    const { answers, setup, ...rest } = more;
    return { id, view: 'main', setup: { ...setup, answers: { get_snapshot: snap, take_start_refusal: null, ...answers } }, ...rest };
  };
  const saveAs = click('Save as…', 'Enregistrer sous…');
  return [
    mode('mode-call', base()),
    mode('mode-call-live', on()),
    mode('mode-call-busy', on(), { steps: async (page, lang) => void (await page.getByRole('tab', { name: word(lang, 'Listen', 'Écoute') }).click()) }),
    mode('mode-call-no-capture', base({ callScope: 'mine' }, { devices: devices({ appCaptureSupported: false }), assembly: { voice: call.voice, listen: null } })),
    mode('mode-listen', base({ headphones: 'gone' }, { mode: 'listen', assembly: { voice: null, listen: { app: 'app1' } } })),
    mode('mode-listen-live-weak', on({ mode: 'listen', assembly: { voice: null, listen: { app: 'app1' } }, inbound: { ...live, connection: { quality: 'weak', cause: 'network' } } })),
    mode('mode-speak', base({ speakOutput: { kind: 'device', deviceId: 'hp' } }, { mode: 'speak', assembly: { voice: { output: { kind: 'device' } }, listen: null } })),
    mode('mode-speak-recording', speak({ state: 'recording', saving: false, durationMs: 12_000 }, { translationEnabled: true, outbound: live })),
    mode('mode-speak-ready', ready),
    mode('mode-speak-confirm', ready, { steps: click('Delete', 'Supprimer') }),
    mode('mode-speak-save-error', ready, { setup: { failures: { save_recording: 'recording_disk_full' } }, steps: saveAs }),
    mode('mode-speak-saved', ready, {
      answers: { save_recording: { outcome: 'saved', fileName: 'Quorel 2026-03-14 10-42.wav' } },
      steps: async (page, lang) => {
        await saveAs(page, lang);
        await emit({ type: 'recordingChanged', data: { state: 'empty', saving: false, durationMs: 0 } })(page);
        await page.locator('.recsaved-open').waitFor();
      },
    }),
    mode('mode-untranslated', on({ outbound: { ...live, untranslated: true }, inbound: { ...live, untranslated: true } })),
    mode('mode-cable-missing', base({}, { devices: devices({ virtualMic: { status: 'missing' } }) }), { answers: { cable_setup_status: { shipped: true, presence: 'absent' } } }),
    mode(
      'mode-alerts',
      base(
        { languages: { mine: 'fr', theirs: 'fr' }, stopAtCap: true, monthlyCapUsdMicros: 20_000_000 },
        { apiKeys: { free: true, paid: true, active: 'paid' }, savedUsage: 'reset' },
      ),
      { answers: { take_start_refusal: 'device_not_found', ...update({ stage: 'available' }).answers } },
    ),
    mode('mode-impossible', base({}, { apiKeyPresent: false })),
    mode('mode-try-voice', base({}, { mode: 'tryVoice', outbound: live })),
  ];
}

function startStates(): PageState[] {
  const live = { state: { name: 'streaming' }, connection: { quality: 'normal', cause: null }, lastError: null, medianLatencyMs: 1234 };
  const apps = [
    { id: 'C:\\Apps\\Meet.exe', displayName: 'Meeting app', isBrowser: false },
    { id: 'C:\\Apps\\Browser.exe', displayName: 'Web browser', isBrowser: true },
    { id: '/usr/bin/music-player', displayName: 'Music player with a rather long name that does not fit', isBrowser: false },
  ];
  const base = (settings: Record<string, unknown> = {}, over: Record<string, unknown> = {}) =>
    snapshot(
      { callScope: 'both', callApp: null, listenApp: null, speakOutput: { kind: 'device' }, ...settings },
      {
        devices: { appCaptureSupported: true, apps, virtualMic: { status: 'ready' } },
        assembly: { voice: { output: { kind: 'cable' } }, listen: { app: 'C:\\Apps\\Meet.exe' } },
        ...over,
      },
    );
  const on = (over: Record<string, unknown> = {}) => base({}, { translationEnabled: true, translationElapsedMs: 754_000, outbound: live, inbound: live, ...over });
  const block = (id: string, snap: Record<string, unknown>, more: Partial<PageState> = {}): PageState => ({ id, view: { fixture: 'start' }, snapshot: snap, ...more });
  const pressStart = async (page: Page) => {
    await page.locator('.start-button').click();
    await page.getByRole('dialog').waitFor();
  };
  const picker = (id: string, snap: Record<string, unknown>, icon: string | null, choose?: string): PageState =>
    block(id, snap, {
      setup: { answers: { app_icon: icon } },
      steps: async (page) => {
        await pressStart(page);
        if (choose) await page.getByRole('radio', { name: new RegExp(choose) }).click();
        // The dialog grows around the new note: no row stays under the pointer.
        await page.mouse.move(0, 0);
      },
    });
  return [
    block('start-ready', base()),
    block('start-not-ready', base({ languages: null })),
    block('start-notes', base({}, { devices: { appCaptureSupported: false, apps: [], virtualMic: { status: 'ready' } } })),
    block('start-see-below', base(), { view: { fixture: 'start-device-error' } }),
    block('start-busy', on(), { view: { fixture: 'start-busy' } }),
    block('start-live', on()),
    block('start-live-weak', on({ outbound: { ...live, state: { name: 'backoff' }, lastError: 'protocol', connection: { quality: 'weak', cause: 'network' } } })),
    block('start-impossible-off', base({}, { apiKeyPresent: false })),
    block('start-impossible-on', on({ outbound: { ...live, connection: { quality: 'unavailable', cause: 'region_unsupported' } } })),
    block('start-over', base({ speakOutput: { kind: 'file' } }, { mode: 'speak', assembly: { voice: { output: { kind: 'file' } }, listen: null }, recording: { state: 'ready', saving: false, durationMs: 65_000 } }), {
      steps: pressStart,
    }),
    picker('start-picker', base({ callApp: 'C:\\Apps\\Old Call.exe' }), null, 'Web browser'),
    picker('start-picker-icons', base({ callApp: 'C:\\Apps\\Meet.exe' }), appIconPng()),
    picker('start-picker-empty', base({}, { mode: 'listen', devices: { appCaptureSupported: true, apps: [] }, assembly: { voice: null, listen: { app: null } } }), null),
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
    locale: state.locale ?? (lang === 'fr' ? 'fr-FR' : 'en-US'),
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

