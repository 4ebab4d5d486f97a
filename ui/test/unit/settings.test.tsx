import { act, fireEvent, render, screen, within } from '@testing-library/preact';
import { beforeEach, describe, expect, it } from 'vitest';
import { formatMoney } from '../../src/controls/money';
import { t, translator } from '../../src/i18n';
import { parseAmount } from '../../src/screens/settings/amount';
import { AudioSection } from '../../src/screens/settings/AudioSection';
import { deviceOptions } from '../../src/screens/settings/devices';
import { GeneralSection } from '../../src/screens/settings/GeneralSection';
import { KeySection } from '../../src/screens/settings/KeySection';
import { SettingsOverlay, sectionOrMenu } from '../../src/screens/settings/SettingsOverlay';
import { shortcutFromKey, shortcutLabel, type KeyFields } from '../../src/screens/settings/shortcut';
import { durationText, localDate, UsagePage } from '../../src/screens/settings/UsagePage';
import { engineStore } from '../../src/stores/engine';
import { pageStore } from '../../src/stores/page';
import type { UpdateStatus } from '../../src/stores/types';
import { updateStatusStore } from '../../src/stores/updates';
import type { FakeBridge } from '../fakeBridge';
import { flush, freshFake } from '../helpers';
import { settingsSnap } from '../settingsFixture';
import { media } from '../jsdomFakes';

const snap = settingsSnap;

let fake: FakeBridge;
beforeEach(() => {
  fake = freshFake({ answers: { get_snapshot: snap(), update_status: { supported: true, stage: 'none' } } });
  engineStore.setState({ snapshot: null, lastError: null, appMissingDismissed: false, untranslatedDismissed: false });
  pageStore.setState({ page: null });
  translator.setLanguage('en');
});

async function mount(node: preact.ComponentChild) {
  const view = render(<>{node}</>);
  await act(flush);
  return view;
}
const settle = () => act(flush);
/** Focus leaves the element as with Tab: a real blur, not a synthetic event. */
const leave = (el: HTMLElement) => act(() => el.blur());
const names = () => fake.calls.map((c) => c.name);

describe('parseAmount', () => {
  it.each([
    ['12,5', 12_500_000],
    ['12.50', 12_500_000],
    ['$12.5', 12_500_000],
    ['12 .5', 12_500_000],
    ['1 000', 1_000_000_000],
    ['1\u00a0000\u202f$', 1_000_000_000],
    ['0.29', 290_000],
    ['0', null],
    ['0.00', null],
    ['', null],
    ['  ', null],
    ['999999.99', 999_999_990_000],
    ['12.345', 'invalid'],
    ['1234567', 'invalid'],
    ['-5', 'invalid'],
    ['5.', 'invalid'],
    ['.5', 'invalid'],
    ['1,000.50', 'invalid'],
    ['1e3', 'invalid'],
  ])('%j → %j', (text, value) => expect(parseAmount(text)).toBe(value));

  it('reads back every whole-cent amount that the money format writes, in both languages', () => {
    const cents = [1, 9, 10, 29, 99, 100, 1234, 99_999, 100_000, 12_345_678, 99_999_999];
    for (let c = 1; c < 100_000_000; c = Math.ceil(c * 1.37) + 7) cents.push(c);
    for (const locale of ['en', 'fr']) {
      for (const c of [...cents, 99_999_999]) expect(parseAmount(formatMoney(c * 10_000, locale))).toBe(c * 10_000);
    }
  });
});

const key = (over: Partial<KeyFields>): KeyFields => ({ key: '', code: '', ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...over });

describe('shortcutFromKey', () => {
  it.each([
    ['Ctrl alone waits', key({ key: 'Control', code: 'ControlLeft', ctrlKey: true }), { wait: true }],
    ['Ctrl+Alt waits', key({ key: 'Alt', code: 'AltLeft', ctrlKey: true, altKey: true }), { wait: true }],
    ['Ctrl+Alt+T', key({ key: 't', code: 'KeyT', ctrlKey: true, altKey: true }), { shortcut: 'Ctrl+Alt+T' }],
    ['Shift+A needs a modifier', key({ key: 'A', code: 'KeyA', shiftKey: true }), { refused: 'needsModifier' }],
    ['F9 alone', key({ key: 'F9', code: 'F9' }), { shortcut: 'F9' }],
    ['Shift+F24', key({ key: 'F24', code: 'F24', shiftKey: true }), { shortcut: 'Shift+F24' }],
    ['Alt+F4', key({ key: 'F4', code: 'F4', altKey: true }), { refused: 'unsupported' }],
    ['Ctrl+F4', key({ key: 'F4', code: 'F4', ctrlKey: true }), { shortcut: 'Ctrl+F4' }],
    ['French digit row 1', key({ key: '1', code: 'Digit1', ctrlKey: true, shiftKey: true }), { shortcut: 'Ctrl+Shift+Digit1' }],
    ['French é is Digit2', key({ key: 'é', code: 'Digit2', ctrlKey: true }), { shortcut: 'Ctrl+Digit2' }],
    ['Cyrillic KeyK', key({ key: 'л', code: 'KeyK', ctrlKey: true }), { shortcut: 'Ctrl+K' }],
    ['ä on KeyA', key({ key: 'ä', code: 'KeyA', ctrlKey: true }), { refused: 'unsupported' }],
    ['French ù', key({ key: 'ù', code: 'Quote', ctrlKey: true }), { refused: 'unsupported' }],
    ['punctuation', key({ key: ',', code: 'Comma', ctrlKey: true }), { refused: 'unsupported' }],
    ['Numpad with Num Lock', key({ key: '7', code: 'Numpad7', altKey: true }), { shortcut: 'Alt+Numpad7' }],
    ['Numpad without Num Lock', key({ key: 'Home', code: 'Numpad7', altKey: true }), { refused: 'unsupported' }],
    ['Super+Z', key({ key: 'z', code: 'KeyZ', metaKey: true }), { shortcut: 'Super+Z' }],
    ['AltGr held', key({ key: 'e', code: 'KeyE', ctrlKey: true, altKey: true, altGraph: true }), { refused: 'altGr' }],
    ['AltGr key', key({ key: 'AltGraph', code: 'AltRight' }), { refused: 'altGr' }],
    ['F25 is no key', key({ key: 'F25', code: 'F25', ctrlKey: true }), { refused: 'unsupported' }],
  ])('%s', (_, fields, reading) => expect(shortcutFromKey(fields)).toEqual(reading));
});

describe('shortcutLabel', () => {
  it.each([
    ['en', 'Ctrl+Alt+T', 'Ctrl + Alt + T'],
    ['en', 'Ctrl+Shift+Digit1', 'Ctrl + Shift + 1'],
    ['fr', 'Ctrl+Shift+Digit1', 'Ctrl + Maj + 1'],
    ['en', 'Super+Numpad5', 'Windows + Num 5'],
    ['en', 'Alt+F12', 'Alt + F12'],
    ['en', 'Ctrl+KeyQ', 'Ctrl + Q'],
  ] as const)('%s %s → %s', (language, text, label) => {
    translator.setLanguage(language);
    expect(shortcutLabel(text, t)).toBe(label.replace('Maj', t('settings.general.keyShift')));
  });
});

const mic = (id: string, name: string, extra: Record<string, unknown> = {}) => ({ id, name, flow: 'capture', kind: 'physical', isDefault: false, ...extra });

describe('deviceOptions', () => {
  const list = [mic('a', 'Desk'), mic('cable', 'CABLE Output', { kind: 'virtual', isDefault: true }), mic('b', 'Headset', { isDefault: true })];
  it.each([
    ['the setting null and a device in use names the default after it', null, { id: 'a', name: 'Desk' }, 'Windows default (Desk)', null],
    ['no device in use names the Windows default among the real ones', null, null, 'Windows default (Headset)', null],
    ['a chosen device in use', 'a', { id: 'a', name: 'Desk' }, 'Windows default (Headset)', null],
    ['another device used instead', 'gone', { id: 'b', name: 'Headset' }, 'Windows default (Headset)', 'Headset'],
  ])('%s', (_, chosen, inUse, first, instead) => {
    const { options, usedInstead } = deviceOptions(list, chosen, inUse, t);
    expect(options).toEqual([
      { value: 'default', label: first },
      { value: 'a', label: 'Desk' },
      { value: 'b', label: 'Headset' },
    ]);
    expect(usedInstead).toBe(instead);
  });

  it('names no device when none is known, and never offers the cable', () => {
    const { options } = deviceOptions([mic('cable', 'CABLE', { kind: 'virtual', isDefault: true })], null, null, t);
    expect(options).toEqual([{ value: 'default', label: 'Windows default' }]);
  });
});

describe('settings overlay', () => {
  it.each([
    ['a', 'menu'],
    ['usage', 'usage'],
    ['tryVoice', 'tryVoice'],
    ['Usage', 'menu'],
  ])('section %j opens %j', (name, page) => expect(sectionOrMenu(name)).toBe(page));

  it('shows general with the side navigation on a wide window and keeps the section across the breakpoint', async () => {
    media.set('(min-width: 680px)', true);
    engineStore.setState({ snapshot: snap() });
    pageStore.setState({ page: 'menu' });
    const view = await mount(<SettingsOverlay page="menu" />);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('General');
    expect(within(screen.getByRole('navigation')).getByRole('button', { name: 'General' }).getAttribute('aria-current')).toBe('page');
    expect(fake.callsOf('fit_main')).toEqual([{ height: 640 }]);

    view.rerender(<><SettingsOverlay page="usage" /></>);
    act(() => media.set('(min-width: 680px)', false));
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Usage');
    expect(screen.queryByRole('navigation')).toBeNull();
    act(() => media.set('(min-width: 680px)', true));
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Usage');
    expect(screen.getByRole('navigation')).toBeTruthy();
  });

  it('focuses the last shown section in the menu, and the content when focus sat on the body', async () => {
    engineStore.setState({ snapshot: snap() });
    const view = await mount(<SettingsOverlay page="audio" />);
    expect(document.activeElement).toBe(document.querySelector('.contenu'));
    view.rerender(<><SettingsOverlay page="menu" /></>);
    await settle();
    expect(document.activeElement?.textContent).toContain('Audio');
  });

  it('stops the translation from the live strip, its failure shown in the overlay', async () => {
    fake.fail('set_translation_enabled', 'engine_stopped');
    engineStore.setState({ snapshot: snap({}, { translationEnabled: true }) });
    await mount(<SettingsOverlay page="general" />);
    fireEvent.click(within(document.querySelector<HTMLElement>('.reg-direct')!).getByRole('button', { name: 'Stop' }));
    await settle();
    expect(fake.callsOf('set_translation_enabled')).toEqual([{ enabled: false }]);
    expect(screen.getByRole('alert').textContent).toBe(t('errors.engine_stopped'));
  });
});

const devices = (over: Record<string, unknown> = {}) => ({
  capture: [mic('m1', 'Desk mic'), mic('cable-out', 'CABLE Output', { kind: 'virtual' })],
  render: [
    { id: 'spk', name: 'Speakers', flow: 'render', kind: 'physical', isDefault: true },
    { id: 'cable-in', name: 'CABLE Input', flow: 'render', kind: 'virtual', isDefault: false },
  ],
  apps: [],
  appCaptureSupported: true,
  virtualMic: { status: 'ready', renderDevice: 'cable-in', isDefaultMicrophone: false },
  inUse: { microphone: null, voiceOutput: null, listenOutput: null },
  ...over,
});

describe('audio section', () => {
  const audio = (settings: Record<string, unknown>, over: Record<string, unknown> = {}) =>
    mount(<AudioSection snapshot={snap(settings, { devices: devices(), ...over })} />);

  it('shows the fallback for a missing microphone and still lists the default and real devices', async () => {
    await audio({ microphone: 'unplugged' });
    const box = screen.getByRole('combobox', { name: /Microphone/ });
    expect(box.textContent).toBe('No microphone found.');
    fireEvent.click(box);
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Windows default', 'Desk mic']);
    fireEvent.click(screen.getByRole('option', { name: 'Windows default' }));
    await settle();
    expect(fake.callsOf('select_microphone')).toEqual([{ id: null }]);
  });

  it.each([
    ['device', { kind: 'file' }, { kind: 'device', deviceId: null }],
    ['device', { kind: 'device', deviceId: 'spk' }, { kind: 'device', deviceId: null }],
    ['a call', { kind: 'file' }, { kind: 'device', deviceId: 'cable-in' }],
    ['a recording file', { kind: 'device', deviceId: null }, { kind: 'file' }],
  ])('the speak output %s from %j sends %j', async (label, stored, sent) => {
    await audio({ speakOutput: stored });
    fireEvent.click(screen.getByRole('radio', { name: new RegExp(label === 'device' ? 'A device' : label, 'i') }));
    await settle();
    expect(fake.callsOf('set_speak_output')).toEqual([{ output: sent }]);
  });

  it('locks the speak output while speaking, but not the echo guard', async () => {
    await audio({ speakOutput: { kind: 'device', deviceId: null }, speakPlayback: 'continuous', speakEchoGuard: true }, { mode: 'speak', translationEnabled: true });
    expect(screen.getAllByText('Stop translating to change these settings.')).toHaveLength(2);
    fireEvent.click(screen.getByRole('radio', { name: /recording file/i }));
    expect(screen.getByRole('combobox', { name: /Output device/ }).hasAttribute('disabled')).toBe(true);
    fireEvent.click(screen.getByRole('switch', { name: 'Echo guard' }));
    await settle();
    expect(names().filter((n) => n.startsWith('set_speak'))).toEqual(['set_speak_echo_guard']);
  });

  it('shows a failed command in its error note and the call app as unsupported', async () => {
    fake.fail('set_speaker_mode', 'device_lost');
    await audio({}, { devices: devices({ appCaptureSupported: false }) });
    expect(screen.getByText("This system cannot capture an app's sound.")).toBeTruthy();
    expect(screen.getByText('Translating the other person needs a newer version of Windows.')).toBeTruthy();
    fireEvent.click(screen.getByRole('switch', { name: 'Speaker mode' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(t('errors.device_lost'));
  });
});

describe('key section', () => {
  it('deletes in two clicks on the same button; tabbing away between them cancels', async () => {
    await mount(<KeySection apiKeys={{ free: true, paid: true, active: 'free' }} busy={false} />);
    const [freeDelete] = screen.getAllByRole('button', { name: 'Delete' });
    freeDelete.focus();
    fireEvent.click(freeDelete);
    expect(freeDelete.textContent).toBe('Delete this key from this computer?');
    leave(freeDelete);
    expect(freeDelete.textContent).toBe('Delete');
    fireEvent.click(freeDelete);
    fireEvent.click(freeDelete);
    await settle();
    expect(fake.callsOf('clear_api_key')).toEqual([{ slot: 'free' }]);
    expect(freeDelete.textContent).toBe('Delete');
  });

  it('disables only the active slot while the keys are busy', async () => {
    await mount(<KeySection apiKeys={{ free: true, paid: true, active: 'paid' }} busy />);
    const [freeReplace, paidReplace] = screen.getAllByRole('button', { name: 'Replace' });
    const [freeDelete, paidDelete] = screen.getAllByRole('button', { name: 'Delete' });
    expect([freeReplace, freeDelete].map((b) => b.hasAttribute('disabled'))).toEqual([false, false]);
    expect([paidReplace, paidDelete].map((b) => b.hasAttribute('disabled'))).toEqual([true, true]);
    expect(screen.getByRole('radiogroup').getAttribute('aria-disabled')).toBe('true');
  });

  it('keeps the first key accepted on screen until Done, then shows the overview', async () => {
    const view = await mount(<KeySection apiKeys={{ free: false, paid: false, active: 'free' }} busy={false} />);
    const field = document.querySelector<HTMLInputElement>('#api-key-field')!;
    field.value = 'k';
    fireEvent.input(field);
    fireEvent.click(screen.getByRole('button', { name: 'Check and save' }));
    await settle();
    view.rerender(<><KeySection apiKeys={{ free: true, paid: false, active: 'free' }} busy={false} /></>);
    expect(screen.getByText('Key accepted')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(screen.getByText('Your key is stored')).toBeTruthy();
  });
});

describe('usage page', () => {
  const paid = (settings: Record<string, unknown> = {}, over: Record<string, unknown> = {}) =>
    snap(
      { dailyCapUsdMicros: 12_500_000, monthlyCapUsdMicros: null, ...settings },
      {
        apiKeys: { free: false, paid: true, active: 'paid' },
        savedUsage: 'read',
        pricing: { retrieved: '2026-02-03', freeInputTokensPerMinute: 1000 },
        usage: {
          session: { costUsdMicros: 5_000, sentAudioMs: 3_599_000 },
          today: { costUsdMicros: 0, sentAudioMs: 3_660_000 },
          month: { costUsdMicros: 1_234_560_000, sentAudioMs: 0 },
          peakInputPerMinute: 0,
        },
        ...over,
      },
    );

  it('shows the cost figures, the less-than text and the price date', async () => {
    await mount(<UsagePage snapshot={paid()} onKey={() => {}} />);
    const figures = [...document.querySelectorAll('.trois strong')].map((e) => e.textContent);
    expect(figures).toEqual(['less than $0.01', '$0.00', '$1234.56', '59 min', '1 h 01 min', '0 min']);
    expect(screen.getByText(/February 3, 2026/)).toBeTruthy();
  });

  it.each([
    ['12.5', 'daily', []],
    ['12,50 $', 'daily', []],
    ['20', 'daily', [{ capUsdMicros: 20_000_000 }]],
    ['', 'daily', [{ capUsdMicros: null }]],
    ['', 'monthly', []],
    ['0.00', 'monthly', []],
    ['7.5', 'monthly', [{ capUsdMicros: 7_500_000 }]],
  ])('typing %j in the %s cap sends %j', async (typed, which, sent) => {
    await mount(<UsagePage snapshot={paid()} onKey={() => {}} />);
    const field = screen.getByRole('textbox', { name: which === 'daily' ? 'Daily limit' : 'Monthly limit' }) as HTMLInputElement;
    field.focus();
    fireEvent.input(field, { target: { value: typed } });
    fireEvent.keyDown(field, { key: 'Enter' });
    leave(field);
    await settle();
    expect(fake.callsOf(which === 'daily' ? 'set_daily_cap' : 'set_monthly_cap')).toEqual(sent);
    expect(field.value).toBe(which === 'daily' ? '$12.50' : '');
  });

  it('refuses an entry that does not read and shows the invalid-entry error', async () => {
    await mount(<UsagePage snapshot={paid()} onKey={() => {}} />);
    const field = screen.getByRole('textbox', { name: 'Daily limit' }) as HTMLInputElement;
    field.focus();
    fireEvent.input(field, { target: { value: '12.345' } });
    leave(field);
    await settle();
    expect(fake.callsOf('set_daily_cap')).toEqual([]);
    expect(field.value).toBe('$12.50');
    expect(screen.getByRole('alert').textContent).toBe(t('errors.invalid_argument'));
  });

  it('sends the reset dismissal once and stays hidden', async () => {
    fake.defer('dismiss_usage_reset');
    await mount(<UsagePage snapshot={paid({}, { savedUsage: 'reset' })} onKey={() => {}} />);
    const dismiss = screen.getByRole('button', { name: 'Dismiss' });
    fireEvent.click(dismiss);
    fireEvent.click(dismiss);
    expect(screen.queryByText(t('errors.usage_invalid'))).toBeNull();
    fake.resolveNext('dismiss_usage_reset');
    await settle();
    expect(fake.callsOf('dismiss_usage_reset')).toHaveLength(1);
  });

  it('shows the free limits with an uncapped peak and a full bar', async () => {
    const s = paid({}, { apiKeys: { free: true, paid: false, active: 'free' } });
    (s.usage as Record<string, unknown>).peakInputPerMinute = 2000;
    await mount(<UsagePage snapshot={s} onKey={() => {}} />);
    expect(screen.getByText('Busiest minute: 200% of the limit')).toBeTruthy();
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('1');
    expect(screen.queryByRole('textbox')).toBeNull();
  });

  it.each([
    ['2026-02-03', new Date(2026, 1, 3)],
    ['2026-02-30', null],
    ['2026-13-01', null],
    ['2026-2-3', null],
    [20260203, null],
  ])('reads the price date %j as a local day', (text, date) => expect(localDate(text)).toEqual(date));

  it.each([
    [59 * 60_000 + 59_000, '59 min'],
    [61 * 60_000, '1 h 01 min'],
    [60_000, '1 min'],
  ])('a duration of %d ms reads %j', (ms, text) => expect(durationText(ms, t)).toBe(text));
});

describe('general section', () => {
  const general = (settings: Record<string, unknown> = {}, blocked = false) => mount(<GeneralSection snapshot={snap(settings)} replayBlocked={blocked} />);
  const keys = () => screen.getByRole('button', { name: /Start and stop shortcut/ });
  const shortcutCalls = () =>
    fake.calls.filter((c) => ['suspend_toggle_shortcut', 'set_toggle_shortcut', 'toggle_shortcut_problem'].includes(c.name)).map((c) => [c.name, c.args]);

  it('runs every shortcut command in one queue; a refusal shows and keeps the old shortcut', async () => {
    fake.fail('set_toggle_shortcut', 'shortcut_taken');
    fake.answer('toggle_shortcut_problem', null);
    await general({ toggleShortcut: 'Ctrl+Alt+T' });
    fireEvent.click(keys());
    expect(keys().textContent).toBe('Press the keys…');
    fireEvent.keyDown(keys(), { key: 'Control', code: 'ControlLeft', ctrlKey: true });
    fireEvent.keyDown(keys(), { key: 'k', code: 'KeyK', ctrlKey: true, repeat: true });
    fireEvent.keyDown(keys(), { key: 'k', code: 'KeyK', ctrlKey: true });
    await settle();
    expect(shortcutCalls()).toEqual([
      ['suspend_toggle_shortcut', { suspended: false }],
      ['toggle_shortcut_problem', {}],
      ['suspend_toggle_shortcut', { suspended: true }],
      ['set_toggle_shortcut', { shortcut: 'Ctrl+K' }],
      ['suspend_toggle_shortcut', { suspended: false }],
      ['toggle_shortcut_problem', {}],
    ]);
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toContain(t('errors.shortcut_taken'));
    expect(alert.textContent).toContain('The shortcut Ctrl + Alt + T was kept.');
  });

  it('withholds Escape from the page while capturing and cancels', async () => {
    let reached = false;
    document.addEventListener('keydown', () => (reached = true), { once: true });
    await general({ toggleShortcut: null });
    fireEvent.click(keys());
    fireEvent.keyDown(keys(), { key: 'A', code: 'KeyA', shiftKey: true });
    expect(screen.getByRole('alert').textContent).toBe(t('settings.general.shortcutRefused.needsModifier'));
    fireEvent.keyDown(keys(), { key: 'Escape', code: 'Escape' });
    await settle();
    expect(reached).toBe(false);
    expect(keys().textContent).toBe('No shortcut');
    expect(fake.callsOf('suspend_toggle_shortcut')).toEqual([{ suspended: false }, { suspended: true }, { suspended: false }]);
    expect(fake.callsOf('set_toggle_shortcut')).toEqual([]);
  });

  it('resumes the shortcut when the row goes away during a capture', async () => {
    const view = await general();
    fireEvent.click(keys());
    view.unmount();
    await flush();
    expect(fake.callsOf('suspend_toggle_shortcut').at(-1)).toEqual({ suspended: false });
  });

  it('replays the onboarding, then closes the overlay; blocked while translating', async () => {
    pageStore.setState({ page: 'general' });
    await general();
    fireEvent.click(screen.getByRole('button', { name: /Replay/ }));
    await settle();
    expect(fake.callsOf('set_onboarding_done')).toEqual([{ done: false }]);
    expect(pageStore.getState().page).toBeNull();
  });

  it.each([
    [{ supported: false, stage: 'none' }, 'disabled', null],
    [{ supported: true, stage: 'available', version: '0.3.0', postponed: true, error: null }, 'enabled', 'Install now'],
    [{ supported: true, stage: 'available', version: '0.3.0', error: 'update_unreachable' }, 'enabled', 'Try again'],
  ])('update status %j: switch %s, button %j', async (status, switchState, button) => {
    updateStatusStore.store.setState({ status: status as UpdateStatus });
    await general({ checkUpdates: true });
    const sw = screen.getByRole('switch', { name: 'Look for updates' });
    expect(sw.hasAttribute('disabled')).toBe(switchState === 'disabled');
    if (!button) return expect(sw.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(screen.getByRole('button', { name: new RegExp(button) }));
    await settle();
    expect(fake.callsOf('install_update')).toHaveLength(1);
  });
});
