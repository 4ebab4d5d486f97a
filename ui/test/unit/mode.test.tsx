import { act, fireEvent, render, screen, within } from '@testing-library/preact';
import { beforeEach, describe, expect, it } from 'vitest';
import { translator } from '../../src/i18n';
import { alertsOf, savedUsageNotice } from '../../src/mode/alerts';
import { outputWhere } from '../../src/mode/ModeConfig';
import { ModeScreen } from '../../src/mode/ModeScreen';
import { startLink } from '../../src/mode/start/link';
import { startView } from '../../src/status/view';
import type { OutputCheck } from '../../src/controls/output';
import { engineStore } from '../../src/stores/engine';
import { pageStore } from '../../src/stores/page';
import type { Snapshot } from '../../src/stores/types';
import type { FakeBridge } from '../fakeBridge';
import { flush, freshFake } from '../helpers';

const live = { state: { name: 'streaming' }, connection: { quality: 'normal', cause: null }, lastError: null, output: 'translation' };
const renderDevices = [
  { id: 'spk', name: 'Speakers', kind: 'physical', isDefault: true },
  { id: 'hp', name: 'Headset', kind: 'physical' },
  { id: 'cable-in', name: 'CABLE Input', kind: 'virtual' },
];
const snap = (over: Record<string, unknown> = {}, settings: Record<string, unknown> = {}): Snapshot =>
  ({
    translationEnabled: false,
    translationElapsedMs: 0,
    mode: 'call',
    apiKeyPresent: true,
    apiKeys: { free: true, paid: false, active: 'free' },
    savedUsage: 'read',
    settings: {
      languages: { mine: 'en', theirs: 'fr' },
      callScope: 'both',
      speakOutput: { kind: 'device', deviceId: null },
      headphones: null,
      onboardingDone: true,
      ...settings,
    },
    devices: {
      appCaptureSupported: true,
      render: renderDevices,
      virtualMic: { status: 'ready', renderDevice: 'cable-in' },
      inUse: {},
    },
    assembly: { voice: { output: { kind: 'cable' } }, listen: { app: 'app1' } },
    outbound: { state: { name: 'off' } },
    inbound: { state: { name: 'off' } },
    recording: { state: 'empty' },
    ...over,
  }) as unknown as Snapshot;
const on = (over: Record<string, unknown> = {}) => snap({ translationEnabled: true, outbound: live, inbound: live, ...over });
const speakFile = (recording: Record<string, unknown>, over: Record<string, unknown> = {}) =>
  snap({ mode: 'speak', assembly: { voice: { output: { kind: 'file' } }, listen: null }, recording, ...over }, { speakOutput: { kind: 'file' } });

let fake: FakeBridge;
beforeEach(() => {
  fake = freshFake();
  translator.setLanguage('en');
  engineStore.setState({ snapshot: null, lastError: null, appMissingDismissed: false, untranslatedDismissed: false });
  startLink.setState({ pendingMode: null, languagesAsked: 0 });
  pageStore.setState({ page: null });
});

const show = async (s: Snapshot) => {
  engineStore.setState({ snapshot: s });
  const view = render(<ModeScreen />);
  await act(flush);
  fake.clearCalls();
  return view;
};
const update = async (patch: Partial<Snapshot>) => {
  act(() => engineStore.setState((st) => ({ snapshot: { ...st.snapshot!, ...patch } })));
  await act(flush);
};
const tab = (name: string) => screen.getByRole('tab', { name });
const pick = async (name: string) => {
  fireEvent.click(tab(name));
  await act(flush);
};
/** The commands the screen sent, less the wave's and the window fitting's plumbing. */
const plumbing = /^(plugin:event\||set_levels_subscribed$|fit_main$)/;
const sent = () => fake.calls.filter((c) => !plumbing.test(c.name));
const selectedTab = () => screen.getByRole('tab', { selected: true }).textContent;

describe('mode tabs and the pending mode', () => {
  it('holds a tab chosen while translating, shows its panel, and sends it once translation stops', async () => {
    await show(on());
    await pick('Listen');
    expect(sent()).toEqual([]);
    expect(selectedTab()).toBe('Listen');
    expect(screen.getByRole('tabpanel', { name: 'Listen' })).toBeTruthy();
    expect(screen.getByRole('button', { name: /^Output:/ })).toBeTruthy();
    // While another mode waits, the lanes of the running one go away.
    expect(screen.queryByRole('group', { name: 'Activity' })).toBeNull();

    await pick('Call');
    expect(startLink.getState().pendingMode).toBeNull();
    expect(screen.getByRole('group', { name: 'Activity' })).toBeTruthy();

    await pick('Listen');
    await update({ translationEnabled: false });
    expect(fake.callsOf('set_mode')).toEqual([{ mode: 'listen' }]);
    // The snapshot takes the mode: the pending one is dropped, nothing more is sent.
    await update({ mode: 'listen' });
    expect(startLink.getState().pendingMode).toBeNull();
    expect(fake.callsOf('set_mode')).toHaveLength(1);
  });

  it.each<[string, Snapshot, () => void]>([
    ['an error is shown', on(), () => engineStore.getState().setError('internal')],
    ['a recording waits', { ...speakFile({ state: 'ready', durationMs: 5000 }), translationEnabled: true, outbound: live } as Snapshot, () => {}],
  ])('drops the pending mode and sends nothing when translation stops while %s', async (_, s, arrange) => {
    await show(s);
    await pick('Listen');
    act(arrange);
    await update({ translationEnabled: false });
    expect(fake.callsOf('set_mode')).toEqual([]);
    expect(startLink.getState().pendingMode).toBeNull();
  });

  it('drops the pending mode when the mode changes elsewhere, and when its set_mode fails', async () => {
    await show(on());
    await pick('Speak');
    await update({ mode: 'listen' });
    expect(startLink.getState().pendingMode).toBeNull();
    expect(selectedTab()).toBe('Listen');

    fake.fail('set_mode', 'engine_stopped');
    await pick('Call');
    await update({ translationEnabled: false });
    expect(fake.callsOf('set_mode')).toEqual([{ mode: 'call' }]);
    expect(startLink.getState().pendingMode).toBeNull();
    expect(selectedTab()).toBe('Listen');
    expect(screen.getByRole('alert').textContent).toBe('Quorel is shutting down.');
  });

  it('sends a tab at once while translation is off; in the voice trial only listen and speak send', async () => {
    await show(snap());
    await pick('Speak');
    expect(fake.callsOf('set_mode')).toEqual([{ mode: 'speak' }]);
    expect(startLink.getState().pendingMode).toBeNull();

    fake.clearCalls();
    await update({ mode: 'tryVoice', translationEnabled: true, outbound: live });
    expect(selectedTab()).toBe('Call');
    expect(screen.getByRole('main', { name: 'A voice trial is under way in the settings.' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Start translating' })).toBeNull();
    await pick('Call');
    expect(sent()).toEqual([]);
    await pick('Listen');
    expect(fake.callsOf('set_mode')).toEqual([{ mode: 'listen' }]);
  });

  it("opens the pair chooser's theirs list from the cause card, only for asks made while the screen stands", async () => {
    startLink.getState().askLanguages();
    const blocked = on({ outbound: { state: { name: 'blocked', blockCause: 'configuration' } } });
    await show(blocked);
    expect(screen.queryByRole('listbox')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Change languages' }));
    await act(flush);
    expect(screen.getByRole('listbox', { name: 'Their language' })).toBeTruthy();
  });

  it('restarts the window fitting when the voice trial starts and ends', async () => {
    engineStore.setState({ snapshot: snap() });
    render(<ModeScreen />);
    await act(flush);
    const fits = () => fake.callsOf('fit_main').length;
    const first = fits();
    expect(first).toBeGreaterThan(0);
    await update({ mode: 'tryVoice' });
    expect(fits()).toBe(first + 1);
    await update({ translationEnabled: true });
    expect(fits()).toBe(first + 1);
    await update({ mode: 'call' });
    expect(fits()).toBe(first + 2);
  });
});

describe('recording panel', () => {
  const ready = speakFile({ state: 'ready', saving: false, durationMs: 74_000 });
  const panel = () => screen.getByRole('region', { name: 'Recording ready' });

  it('asks before deleting: Keep it takes the focus, Escape keeps and goes back to Delete', async () => {
    await show(ready);
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await act(flush);
    const ask = screen.getByRole('alertdialog', { name: 'Delete this recording?' });
    expect(document.activeElement).toBe(within(ask).getByRole('button', { name: 'Keep it' }));
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await act(flush);
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Delete' }));
    expect(fake.calls).toEqual([]);
  });

  it('shows a failed delete inside the panel with the recording kept, then deletes on the next try', async () => {
    await show(ready);
    fake.answerOnce('discard_recording', { error: 'recording_busy' });
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await act(flush);
    fireEvent.click(screen.getByRole('button', { name: 'Delete it' }));
    await act(flush);
    expect(within(panel()).getByRole('alert').textContent).toMatch(/The recording is kept: try again\.$/);
    expect(engineStore.getState().lastError).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Delete it' }));
    await act(flush);
    expect(fake.callsOf('discard_recording')).toHaveLength(2);
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(within(panel()).queryByRole('alert')).toBeNull();
  });

  it('saves: busy while it runs, nothing on cancel, the error inside, the saved notice until a new recording', async () => {
    await show(ready);
    const save = () => screen.getByRole('button', { name: 'Save as…' }) as HTMLButtonElement;
    fake.defer('save_recording');
    fireEvent.click(save());
    await act(flush);
    expect([save().disabled, (screen.getByRole('button', { name: 'Delete' }) as HTMLButtonElement).disabled]).toEqual([true, true]);
    await act(async () => fake.resolveNext('save_recording', { outcome: 'cancelled' }));
    await act(flush);
    expect(save().disabled).toBe(false);
    expect(screen.queryByText(/^Saved\./)).toBeNull();

    await act(async () => {
      fireEvent.click(save());
      fake.rejectNext('save_recording', 'recording_disk_full');
    });
    await act(flush);
    expect(within(panel()).getByRole('alert').textContent).toBe('The disk is full. Free some space or choose another place. The recording is kept: try again.');

    fake.answer('save_recording', { outcome: 'saved', fileName: 'Talk.wav' });
    fireEvent.click(save());
    await act(flush);
    expect(within(panel()).queryByRole('alert')).toBeNull();
    await update({ recording: { state: 'empty' } });
    expect(screen.getByText('Saved.').closest('[role="status"]')!.textContent).toBe('Saved. The file is Talk.wav.Open the folder');
    fireEvent.click(screen.getByRole('button', { name: 'Open the folder' }));
    await act(flush);
    expect(fake.callsOf('open_recording_folder')).toHaveLength(1);

    await update({ recording: { state: 'recording', durationMs: 1000 } });
    expect(screen.getByText('Recording 0:01')).toBeTruthy();
    await update({ recording: { state: 'empty' } });
    expect(screen.queryByText(/Talk\.wav/)).toBeNull();
  });

  it('keeps save and delete off while the native side saves', async () => {
    await show(speakFile({ state: 'ready', saving: true, durationMs: 1000 }));
    expect(['Save as…', 'Delete'].map((name) => (screen.getByRole('button', { name }) as HTMLButtonElement).disabled)).toEqual([true, true]);
  });
});

describe('alerts', () => {
  const off = startView({ voice: 'v', listen: null }, { translationEnabled: false, apiKeyPresent: true, hasLanguages: true, appCaptureSupported: true, outbound: {}, inbound: {} });
  const noKey = startView({ voice: 'v', listen: null }, { translationEnabled: false, apiKeyPresent: false, hasLanguages: true, appCaptureSupported: true, outbound: {}, inbound: {} });
  const untranslated = { ways: [{ direction: 'outbound' as const, language: 'fr' }], swapped: null };

  it.each([
    ['everything, in order', { view: off, sameLanguage: true, untranslated, cableMissing: true, savedUsage: 'capReset' as const, shownError: 'internal' }, ['sameLanguage', 'untranslated', 'cableMissing', 'savedUsage', 'error', 'update']],
    ['an error the cause card tells is hidden', { view: noKey, sameLanguage: false, untranslated: null, cableMissing: false, savedUsage: null, shownError: 'api_key_missing' }, ['update']],
    ['another error beside the cause card shows', { view: noKey, sameLanguage: false, untranslated: null, cableMissing: false, savedUsage: null, shownError: 'internal' }, ['error', 'update']],
  ])('%s', (_, facts, kinds) => {
    expect(alertsOf(facts).map((a) => a.kind)).toEqual(kinds);
  });

  it('draws them in that order under the start block', async () => {
    fake.answer('cable_setup_status', { shipped: true, presence: 'absent' });
    const s = snap(
      { apiKeys: { free: true, paid: true, active: 'paid' }, savedUsage: 'unread', devices: { appCaptureSupported: true, render: renderDevices, virtualMic: { status: 'missing' } } },
      { languages: { mine: 'fr', theirs: 'fr' }, stopAtCap: true, monthlyCapUsdMicros: 1 },
    );
    const { container } = await show(s);
    act(() => engineStore.getState().setError('internal'));
    await act(flush);
    const notes = [...container.querySelectorAll('.mode-alerts .note')].map((n) => n.textContent);
    expect(notes).toEqual([
      'Both languages are the same: there is nothing to translate.',
      expect.stringMatching(/^Calls need the virtual cable\./),
      'Your earlier spending could not be read: your limits count from now.',
      expect.stringMatching(/^Something went wrong inside Quorel\./),
    ]);
    // The unread notice cannot be dismissed; the error can.
    expect(container.querySelectorAll('.mode-alerts .dismiss')).toHaveLength(1);
    expect(container.querySelector('.mode-act ~ .mode-alerts')).toBeTruthy();
  });

  it('offers the swap of an untranslated pair and forgets the notice when dismissed', async () => {
    await show(on({ outbound: { ...live, untranslated: true }, inbound: { ...live, untranslated: true } }));
    const notice = screen.getByText(/you already speak French/).closest<HTMLElement>('[role="status"]')!;
    expect(notice.classList.contains('untranslated')).toBe(true);
    fireEvent.click(within(notice).getByRole('button', { name: 'Switch to French → English' }));
    await act(flush);
    expect(fake.callsOf('set_languages')).toEqual([{ languages: { mine: 'fr', theirs: 'en' } }]);
    fireEvent.click(within(notice).getByRole('button', { name: 'Dismiss' }));
    await act(flush);
    expect(screen.queryByText(/already speak/)).toBeNull();
  });

  it.each<[string, Record<string, unknown>, Record<string, unknown>, string | null]>([
    ['paid, stop at cap, a cap, unread', { active: 'paid' }, { savedUsage: 'unread' }, 'capUnread'],
    ['paid, stop at cap, a cap, reset', { active: 'paid' }, { savedUsage: 'reset' }, 'capReset'],
    ['read', { active: 'paid' }, { savedUsage: 'read' }, null],
    ['the free key', { active: 'free' }, { savedUsage: 'reset' }, null],
    ['stop at cap off', { active: 'paid' }, { savedUsage: 'reset', stopAtCap: false }, null],
    ['a cap of 0', { active: 'paid' }, { savedUsage: 'reset', monthlyCapUsdMicros: 0 }, null],
    ['no cap', { active: 'paid' }, { savedUsage: 'reset', monthlyCapUsdMicros: null }, null],
  ])('saved-usage notice: %s', (_, keys, more, expected) => {
    const { savedUsage, ...settings } = more;
    const s = snap({ apiKeys: keys, savedUsage }, { stopAtCap: true, monthlyCapUsdMicros: 5_000_000, ...settings });
    expect(savedUsageNotice(s)).toBe(expected);
  });
});

describe('mode options', () => {
  it.each<[string, boolean, boolean, string, string[], string | null]>([
    ['app capture, off', true, false, 'other', [], 'Only their voice is translated.'],
    ['app capture, translating', true, true, 'both', [], null],
    ['no app capture', false, false, 'mine', ['Both', 'Them'], 'This system cannot capture an app\'s sound: only your voice is translated.'],
    ['no app capture, translating', false, true, 'mine', ['Both', 'Them'], 'This system cannot capture an app\'s sound: only your voice is translated.'],
  ])('scope choice: %s', async (_, capture, translating, scope, disabled, hint) => {
    const s = snap({ translationEnabled: translating, devices: { appCaptureSupported: capture, render: renderDevices } }, { callScope: scope });
    const { container } = await show(s);
    const group = screen.getByRole('radiogroup', { name: 'Translate' });
    expect(within(group).getAllByRole('radio').filter((r) => r.getAttribute('aria-disabled') === 'true').map((r) => r.textContent)).toEqual(disabled);
    expect(container.querySelector('.choice-n')?.textContent ?? null).toBe(hint);
    fireEvent.click(within(group).getByRole('radio', { name: 'Me' }));
    fireEvent.click(within(group).getByRole('radio', { name: 'Both' }));
    await act(flush);
    expect(fake.callsOf('set_call_scope')).toEqual(
      [...(scope === 'mine' ? [] : [{ scope: 'mine' }]), ...(capture && scope !== 'both' ? [{ scope: 'both' }] : [])],
    );
  });

  const device = { id: 'hp', name: 'Headset' };
  it.each<[OutputCheck, string]>([
    [{ kind: 'file' }, 'a recording file'],
    [{ kind: 'windowsDefault', device }, 'Windows default (Headset)'],
    [{ kind: 'device', device }, 'Headset'],
    [{ kind: 'cable', device }, 'the call, through Headset'],
    [{ kind: 'instead', of: 'cable', device }, 'Headset, as the cable is missing'],
    [{ kind: 'instead', of: 'device', device }, 'Headset, as your device is missing'],
    [{ kind: 'missing' }, 'The chosen output is missing'],
    [{ kind: 'none' }, 'no output device'],
    [{ kind: 'defaultIsCable' }, 'the cable, which is the Windows default'],
  ])('output line where: %j', (check, where) => {
    expect(outputWhere(check, translator.t.bind(translator))).toBe(where);
  });

  it.each<[string, Snapshot, string, boolean]>([
    [
      'unplugged headphones and no default to stand in',
      on({ settings: { ...on().settings, headphones: 'gone' }, devices: { appCaptureSupported: true, render: [renderDevices[1]], virtualMic: { status: 'missing' } } }), 'Output: The chosen output is missing', true],
    ['the cable chosen as headphones', on({ settings: { ...on().settings, headphones: 'cable-in' } }), 'Output: Speakers, as the cable is missing', true],
    ['the default device', on(), 'Output: Windows default (Speakers)', false],
  ])('listen output line (listen pending in a call), %s, opens the audio settings', async (_, s, text, alert) => {
    await show(s);
    await pick('Listen');
    const line = screen.getByRole('button', { name: text });
    expect(line.classList.contains('alerte')).toBe(alert);
    fireEvent.click(line);
    expect(pageStore.getState().page).toBe('audio');
  });

  const listening = (over: Record<string, unknown>) => snap({ mode: 'listen', assembly: { voice: null, listen: { app: null } }, ...over });
  it.each<[string, Snapshot, string, boolean]>([
    ['off', listening({}), 'Output: Windows default (Speakers)', false],
    ['on, no app chosen yet', listening({ translationEnabled: true, inbound: live }), 'Output: Windows default (Speakers)', false],
    ['off, no speakers at all', listening({ devices: { appCaptureSupported: true, render: [], virtualMic: { status: 'missing' }, inUse: {} } }), 'Output: no output device', true],
    [
      'on with an app whose output did not open',
      listening({ translationEnabled: true, inbound: live, assembly: { voice: null, listen: { app: 'app1' } } }),
      'Output: no output device',
      true,
    ],
  ])('listen mode output line, %s', async (_, s, text, alert) => {
    await show(s);
    expect(screen.getByRole('button', { name: text }).classList.contains('alerte')).toBe(alert);
  });

  it('draws one lane per direction in use with its badges, the listen lane alone read theirs into mine', async () => {
    const { container } = await show(on());
    expect([...container.querySelectorAll('.lane')].map((l) => [l.className, l.querySelector('.sr-only-text')?.textContent])).toEqual([
      ['lane parle', 'From English into French'],
      ['lane ecoute', 'From French into English'],
    ]);
    expect(container.querySelectorAll('.lane.ecoute .retour')).toHaveLength(1);
    await update({ mode: 'listen', assembly: { voice: null, listen: { app: 'app1' } } });
    expect([...container.querySelectorAll('.lane')].map((l) => [l.className, l.querySelector('.lane-d-badges')?.textContent])).toEqual([['lane ecoute', 'FREN']]);
    await update({ assembly: { voice: null, listen: { app: null } } });
    expect(container.querySelector('.lanes')).toBeNull();
  });
});
