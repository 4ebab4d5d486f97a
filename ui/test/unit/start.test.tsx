import { act, fireEvent, render, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it } from 'vitest';
import { translator } from '../../src/i18n';
import { AppPicker } from '../../src/mode/start/AppPicker';
import { startLink } from '../../src/mode/start/link';
import { appNameFromId, pickerEntries } from '../../src/mode/start/model';
import { StartBlock } from '../../src/mode/start/StartBlock';
import { engineStore } from '../../src/stores/engine';
import { pageStore } from '../../src/stores/page';
import type { Snapshot } from '../../src/stores/types';
import type { FakeBridge } from '../fakeBridge';
import { flush, freshFake } from '../helpers';

const live = { state: { name: 'streaming' }, connection: { quality: 'normal', cause: null }, lastError: null };
const apps = [
  { id: 'C:\\Apps\\Call.exe', displayName: 'Call', isBrowser: false },
  { id: 'C:\\Apps\\Browser.exe', displayName: 'Browser', isBrowser: true },
];
const snap = (over: Record<string, unknown> = {}, settings: Record<string, unknown> = {}): Snapshot =>
  ({
    translationEnabled: false,
    translationElapsedMs: 0,
    mode: 'call',
    apiKeyPresent: true,
    settings: { languages: { mine: 'en', theirs: 'fr' }, callScope: 'both', callApp: null, listenApp: null, speakOutput: { kind: 'device' }, ...settings },
    devices: { appCaptureSupported: true, apps, virtualMic: { status: 'ready' } },
    assembly: { voice: { output: { kind: 'cable' } }, listen: { app: 'C:\\Apps\\Call.exe' } },
    outbound: { state: { name: 'off' } },
    inbound: { state: { name: 'off' } },
    recording: { state: 'empty', saving: false },
    ...over,
  }) as unknown as Snapshot;
const on = (over: Record<string, unknown> = {}, settings: Record<string, unknown> = {}) =>
  snap({ translationEnabled: true, outbound: live, inbound: live, assembly: { voice: { output: { kind: 'cable' } }, listen: { app: 'C:\\Apps\\Call.exe' } }, ...over }, settings);
const voiceOnly = { assembly: { voice: { output: { kind: 'device' } }, listen: null } };

let fake: FakeBridge;
beforeEach(() => {
  fake = freshFake();
  translator.setLanguage('en');
  engineStore.setState({ snapshot: null, lastError: null, appMissingDismissed: false });
  startLink.setState({ pendingMode: null, languagesAsked: 0 });
  pageStore.setState({ page: null });
});

const show = (s: Snapshot) => act(() => engineStore.setState({ snapshot: s }));
const mount = (s: Snapshot) => {
  show(s);
  return render(<StartBlock />);
};
/** The commands sent, less the bridge's own subscriptions. */
const sent = () => fake.calls.filter((c) => !c.name.startsWith('plugin:')).map((c) => [c.name, c.args]);
const press = async (name: string | RegExp) => {
  fireEvent.click(screen.getByRole('button', { name }));
  await act(flush);
  await act(flush);
};
const block = () => document.querySelector('.start-block')!;
const shownError = () => engineStore.getState().lastError;

describe('app names from ids', () => {
  it.each([
    ['C:\\Apps\\Player.exe', 'Player'],
    ['C:\\Apps\\Tool\\', 'Tool'],
    ['.hidden', '.hidden'],
    ['C:\\Apps\\.hidden', '.hidden'],
    ['  C:\\Apps\\Player.exe  ', 'Player'],
    ['/usr/bin/player', 'player'],
    ['/opt/tool//', 'tool'],
    ['/home/me/archive.tar.gz', 'archive.tar'],
    ['\\\\', '\\\\'],
    ['   ', '   '],
    ['', ''],
  ])('%j gives %j', (id, name) => {
    expect(appNameFromId(id)).toBe(name);
  });

  it('puts a remembered app that plays nothing first, silent, and no other twice', () => {
    expect(pickerEntries(snap({}, { listenApp: 'C:\\Apps\\Player.exe' }), 'listen')[0]).toEqual({
      id: 'C:\\Apps\\Player.exe',
      displayName: 'Player',
      isBrowser: false,
      silent: true,
    });
    expect(pickerEntries(snap({}, { callApp: 'C:\\Apps\\Call.exe', listenApp: 'gone' }), 'call').map((e) => e.id)).toEqual(apps.map((a) => a.id));
  });
});

describe('start block', () => {
  const lines = () => [...block().querySelectorAll('.start-l, .start-s, .start-status, .start-line, .livechip, .warnchip, .time, .start-notes li')].map((e) => e.textContent);
  const button = () => block().querySelector<HTMLButtonElement>('.start-button')!;

  it.each<[string, Snapshot, string | null, { classes: string; on: boolean; disabled: boolean; lines: string[] }]>([
    ['ready', snap(), null, { classes: 'start-block off', on: false, disabled: false, lines: ['Start', 'Both voices of the call are translated.', 'Ready'] }],
    ['ready with the cable missing', snap({ devices: { appCaptureSupported: true, apps, virtualMic: { status: 'missing' } } }), null, { classes: 'start-block off', on: false, disabled: false, lines: ['Start', 'Both voices of the call are translated.', 'Ready, see below'] }],
    ['ready with a device error shown', snap(), 'device_lost', { classes: 'start-block off', on: false, disabled: false, lines: ['Start', 'Both voices of the call are translated.', 'Ready, see below'] }],
    ['same language', snap({}, { languages: { mine: 'fr', theirs: 'fr' } }), null, { classes: 'start-block off', on: false, disabled: false, lines: ['Start', 'Choose two different languages', 'Ready'] }],
    ['no languages', snap({}, { languages: null }), null, { classes: 'start-block off', on: false, disabled: true, lines: ['Start', 'Choose both languages first', 'Not ready'] }],
    ['saving', snap({ mode: 'speak', ...voiceOnly, recording: { state: 'empty', saving: true } }, { speakOutput: { kind: 'file' } }), null, { classes: 'start-block off', on: false, disabled: true, lines: ['Start', 'Your translated voice is recorded to a file.', 'Ready'] }],
    ['listen without capture', snap({ mode: 'listen', devices: { appCaptureSupported: false }, assembly: { voice: null, listen: { app: null } } }), null, { classes: 'start-block off', on: false, disabled: true, lines: ['Start', 'Not possible on this system', 'Not ready'] }],
    ['call without capture has a note', snap({ devices: { appCaptureSupported: false, virtualMic: { status: 'ready' } } }), null, { classes: 'start-block off', on: false, disabled: false, lines: ['Start', 'Both voices of the call are translated.', 'Ready', "This system cannot capture an app's sound: only your voice is translated."] }],
    ['on where it cannot work', on({ mode: 'listen', devices: { appCaptureSupported: false }, assembly: { voice: null, listen: { app: null } } }), null, { classes: 'start-block off', on: true, disabled: false, lines: ['Stop', 'Not possible on this system', 'Not ready'] }],
    ['no key, off', snap({ apiKeyPresent: false }), null, { classes: 'start-block off impossible', on: false, disabled: true, lines: ['Start'] }],
    ['blocked while on', on({ outbound: { state: { name: 'blocked', blockCause: 'quota' } } }), null, { classes: 'start-block off impossible', on: true, disabled: false, lines: ['Stop'] }],
    [
      'a retry outranks a weak line; the chip says the weak kind',
      on({ outbound: { state: { name: 'backoff' }, lastError: 'network', connection: { quality: 'weak', cause: 'overloaded' } }, translationElapsedMs: 83_000 }),
      null,
      { classes: 'start-block live', on: true, disabled: false, lines: ['Live', 'Service busy', '1:23', 'Press to stop', 'Waiting for the Internet connection…'] },
    ],
    [
      'original voice',
      on({ outbound: { state: { name: 'connecting' }, output: 'original' } }),
      null,
      { classes: 'start-block live', on: true, disabled: false, lines: ['Live', 'Your own voice', '0:00', 'Press to stop', 'The translation is not coming: the other person hears your own voice for now.'] },
    ],
    ['connecting', on({ outbound: { state: { name: 'connecting' } } }), null, { classes: 'start-block live', on: true, disabled: false, lines: ['Live', 'Reconnecting…', '0:00', 'Press to stop', 'Connecting…'] }],
    ['the delay of the voice', on({ outbound: { ...live, medianLatencyMs: null, lastLatencyMs: 1234 }, inbound: { ...live, medianLatencyMs: 900 } }), null, { classes: 'start-block live', on: true, disabled: false, lines: ['Live', '0:00', 'Press to stop', 'Delay: 1.2 s'] }],
    ['no delay known', on({ outbound: { ...live, medianLatencyMs: null, lastLatencyMs: null } }), null, { classes: 'start-block live', on: true, disabled: false, lines: ['Live', '0:00', 'Press to stop'] }],
    ['waiting for the app', on({ assembly: { voice: { output: { kind: 'cable' } }, listen: { app: null } } }), null, { classes: 'start-block live', on: true, disabled: false, lines: ['Live', '0:00', 'Press to stop', 'Translation starts when the app plays sound.'] }],
  ])('%s', (_, s, error, expected) => {
    act(() => engineStore.setState({ lastError: error }));
    mount(s);
    expect({ classes: block().className, on: button().classList.contains('stop'), disabled: button().disabled, lines: lines() }).toEqual(expected);
  });

  it('marks the status dot by readiness and attention', () => {
    const dot = () => block().querySelector('.start-status .pt')!.className;
    mount(snap());
    expect(dot()).toBe('pt');
    show(snap({ devices: { appCaptureSupported: true, apps, virtualMic: { status: 'missing' } } }));
    expect(dot()).toBe('pt warn');
    show(snap({}, { languages: null }));
    expect(dot()).toBe('pt warn');
  });

  it('writes the delay in French with a comma', () => {
    translator.setLanguage('fr');
    mount(on({ outbound: { ...live, medianLatencyMs: 1234 } }));
    expect(block().querySelector('.start-line')!.textContent).toBe('Retard : 1,2 s');
    expect(block().querySelector('.time')!.getAttribute('aria-label')).toBe('0 h 0 min 0 s de traduction');
  });

  it('is busy while another mode waits, and disabled while that mode is being set', () => {
    act(() => startLink.setState({ pendingMode: 'listen' }));
    mount(on());
    expect([block().className, button().disabled, lines()]).toEqual(['start-block off', true, ['Start', 'Translation runs in Call', 'Quorel is busy']]);
    show(snap({ mode: 'call' }));
    expect([button().disabled, lines()]).toEqual([true, ['Start', 'Both voices of the call are translated.', 'Ready']]);
  });
});

describe('cause card', () => {
  const card = () => block().querySelector('.carte-err.inline[role="alert"]')!;
  it.each([
    ['noKey', snap({ apiKeyPresent: false }), 'Add my key', 'i-key'],
    ['quota', on({ outbound: { state: { name: 'blocked', blockCause: 'quota' } } }), 'See my usage', 'i-chart'],
    ['internet', on({ outbound: { connection: { quality: 'unavailable', cause: 'no_internet' }, state: { name: 'connecting' } } }), 'Try again', 'i-refresh'],
    ['settings', on({ outbound: { state: { name: 'blocked', blockCause: 'configuration' } } }), 'Change languages', 'i-globe'],
  ])('%s: its text and action', (cause, s, action, icon) => {
    mount(s);
    expect(card().querySelector('.cause')!.textContent).toBe(translator.t(`causes.${cause}.cause`));
    expect(card().querySelector('.autres')!.textContent).toBe(translator.t(`causes.${cause}.hint`));
    expect(card().querySelector('button')!.textContent).toBe(action);
    expect(card().querySelector(`button .${icon}`)).not.toBeNull();
  });

  it('has no action for the region', () => {
    mount(on({ outbound: { connection: { quality: 'unavailable', cause: 'region_unsupported' }, state: { name: 'connecting' } } }));
    expect(card().querySelector('button')).toBeNull();
  });

  it('opens the settings section, or asks the mode screen for the languages', async () => {
    mount(snap({ apiKeyPresent: false }));
    await press('Add my key');
    expect(pageStore.getState().page).toBe('key');
    show(on({ outbound: { state: { name: 'blocked', blockCause: 'configuration' } } }));
    await press('Change languages');
    expect(startLink.getState().languagesAsked).toBe(1);
    expect(sent()).toEqual([]);
  });

  it('retries: off, then on once that succeeded', async () => {
    mount(on({ outbound: { state: { name: 'blocked', blockCause: 'billingStopped' } } }));
    await press('Try again');
    expect(sent()).toEqual([
      ['set_translation_enabled', { enabled: false }],
      ['set_translation_enabled', { enabled: true }],
    ]);
  });

  it('does not turn translation on when it could not be stopped', async () => {
    fake.answerOnce('set_translation_enabled', { error: 'engine_stopped' });
    mount(on({ outbound: { state: { name: 'blocked', blockCause: 'billingStopped' } } }));
    await press('Try again');
    expect(sent()).toEqual([['set_translation_enabled', { enabled: false }]]);
    expect(shownError()).toBe('engine_stopped');
  });
});

describe('the toggle', () => {
  it('stops, or starts at once when no app is needed, and shows a failure by its code', async () => {
    mount(on());
    await press('Stop translating');
    show(snap({ ...voiceOnly }));
    fake.fail('set_translation_enabled', { strange: true });
    await press('Start translating');
    expect(sent()).toEqual([
      ['set_translation_enabled', { enabled: false }],
      ['set_translation_enabled', { enabled: true }],
    ]);
    expect(shownError()).toBe('unknown');
  });

  it('never opens the picker without app capture', async () => {
    mount(snap({ devices: { appCaptureSupported: false, apps } }));
    await press('Start translating');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(sent()).toEqual([['set_translation_enabled', { enabled: true }]]);
  });

  const speakFile = (over: Record<string, unknown> = {}) =>
    snap({ mode: 'speak', ...voiceOnly, recording: { state: 'ready', saving: false }, ...over }, { speakOutput: { kind: 'file' } });

  it('asks before deleting a waiting recording; keeping it sends nothing', async () => {
    mount(speakFile());
    await press('Start translating');
    expect(screen.getByRole('dialog', { name: 'Start a new recording?' })).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Keep it' }));
    await press('Keep it');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(sent()).toEqual([]);
  });

  it('deletes the recording, then starts', async () => {
    mount(speakFile());
    await press('Start translating');
    await press('Delete and start');
    expect(sent()).toEqual([['discard_recording', {}], ['set_translation_enabled', { enabled: true }]]);
  });

  it('does not start when the recording could not be deleted', async () => {
    fake.fail('discard_recording', 'recording_busy');
    mount(speakFile());
    await press('Start translating');
    await press('Delete and start');
    expect(sent()).toEqual([['discard_recording', {}]]);
    expect(shownError()).toBe('recording_busy');
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('app picker', () => {
  const radios = () => screen.getAllByRole('radio');
  const picker = async (s: Snapshot) => {
    mount(s);
    await press('Start translating');
    return screen.getByRole('dialog', { name: 'Choose the app to translate' });
  };

  it('starts with the chosen app: select, then start', async () => {
    await picker(snap());
    expect(screen.getByRole('button', { name: 'Start' }).hasAttribute('disabled')).toBe(true);
    fireEvent.click(radios()[0]);
    await press('Start');
    expect(sent().filter(([n]) => n !== 'app_icon')).toEqual([
      ['select_call_app', { id: 'C:\\Apps\\Call.exe' }],
      ['set_translation_enabled', { enabled: true }],
    ]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('selects the listen app in listen mode and stops when that fails', async () => {
    fake.fail('select_listen_app', 'app_not_found');
    await picker(snap({ mode: 'listen', assembly: { voice: null, listen: { app: null } } }, { listenApp: 'C:\\Apps\\Player.exe' }));
    expect(radios().map((r) => [r.textContent, r.getAttribute('aria-checked'), r.tabIndex])).toEqual([
      ['PlayerSilent', 'true', 0],
      ['Call', 'false', -1],
      ['Browser', 'false', -1],
    ]);
    expect(document.activeElement).toBe(radios()[0]);
    expect(screen.queryByRole('button', { name: 'Start without an app' })).toBeNull();
    await press('Start');
    expect(sent().filter(([n]) => n !== 'app_icon')).toEqual([['select_listen_app', { id: 'C:\\Apps\\Player.exe' }]]);
    expect(shownError()).toBe('app_not_found');
  });

  it.each([
    ['with a call app set', 'C:\\Apps\\Old.exe', [['select_call_app', { id: null }], ['set_translation_enabled', { enabled: true }]]],
    ['without one', null, [['set_translation_enabled', { enabled: true }]]],
  ])('starts without the app %s', async (_, callApp, commands) => {
    await picker(snap({}, { callApp }));
    await press('Start without an app');
    expect(sent().filter(([n]) => n !== 'app_icon')).toEqual(commands);
  });

  it('offers no start without the app outside the scope "both"', async () => {
    await picker(snap({}, { callScope: 'other' }));
    expect(screen.queryByRole('button', { name: 'Start without an app' })).toBeNull();
    await press('Cancel');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(sent().filter(([n]) => n !== 'app_icon')).toEqual([]);
  });

  it('warns about a browser while one is chosen', async () => {
    await picker(snap());
    fireEvent.click(radios()[1]);
    expect(document.querySelector('.apps-browser')!.textContent).toBe('A browser plays for every tab. Every tab\'s sound will be translated: mute the others.');
    fireEvent.click(radios()[0]);
    expect(document.querySelector('.apps-browser')).toBeNull();
  });

  it('says when no app plays sound', async () => {
    await picker(snap({ devices: { appCaptureSupported: true, apps: [] } }));
    expect(document.querySelector('.apppick-empty')!.textContent).toBe('No app is playing sound right now.');
  });

  it('closes by itself when translation turns on elsewhere, or no app is needed any more', async () => {
    await picker(snap());
    show(on());
    expect(screen.queryByRole('dialog')).toBeNull();
    show(snap());
    expect(screen.queryByRole('dialog')).toBeNull();
    await press('Start translating');
    show(snap({ mode: 'speak', ...voiceOnly }));
    expect(screen.queryByRole('dialog')).toBeNull();
    show(snap());
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('app icons', () => {
  const png = 'data:image/png;base64,iVBORw0KGgo=';
  const entries = (ids: string[]) => ids.map((id) => ({ id, displayName: id, isBrowser: id === 'web', silent: false }));
  const Picker = ({ ids }: { ids: string[] }) => (
    <AppPicker need="call" entries={entries(ids)} current={null} offerWithout={false} onClose={() => {}} onStart={() => {}} onStartWithout={() => {}} />
  );
  const look = () => [...document.querySelectorAll('.app .ico')].map((e) => (e.tagName === 'IMG' ? `own ${e.getAttribute('src')}` : e.className));

  it('asks once per entry per showing, shows only PNG data, and drops a late answer', async () => {
    fake.defer('app_icon');
    const view = render(<Picker ids={['a', 'b', 'web', 'c']} />);
    view.rerender(<Picker ids={['a', 'b', 'web', 'c']} />);
    expect(fake.callsOf('app_icon')).toEqual([{ id: 'a' }, { id: 'b' }, { id: 'web' }, { id: 'c' }]);
    view.rerender(<Picker ids={['a', 'b', 'web']} />);
    await act(async () => {
      fake.resolveNext('app_icon', png);
      fake.resolveNext('app_icon', 'data:image/svg+xml;base64,PHN2Zz4=');
      fake.rejectNext('app_icon', 'internal');
      fake.resolveNext('app_icon', png);
      await flush();
    });
    expect(look()).toEqual([`own ${png}`, 'ico', 'ico web']);
    view.rerender(<Picker ids={['a', 'b', 'web', 'c']} />);
    expect(fake.callsOf('app_icon')).toHaveLength(5);
    expect(look()).toEqual([`own ${png}`, 'ico', 'ico web', 'ico']);
    expect(shownError()).toBeNull();

    view.unmount();
    render(<Picker ids={['a']} />);
    expect(fake.callsOf('app_icon')).toHaveLength(6);
  });
});
