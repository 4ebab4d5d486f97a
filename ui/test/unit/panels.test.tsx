import { act, fireEvent, render, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { translator } from '../../src/i18n';
import { plainName } from '../../src/languages/names';
import { ApiKeyAssistant } from '../../src/panels/ApiKeyAssistant';
import { CableGuide, CablePanel } from '../../src/panels/cable';
import { trialView, VoiceTrialPanel, type Runner } from '../../src/panels/VoiceTrialPanel';
import type { Snapshot } from '../../src/stores/types';
import type { FakeBridge } from '../fakeBridge';
import { flush, freshFake } from '../helpers';

let fake: FakeBridge;
beforeEach(() => {
  fake = freshFake();
  translator.setLanguage('en');
});

describe('key assistant', () => {
  const field = () => screen.getByLabelText('Gemini key') as HTMLInputElement;
  const verify = () => screen.getByRole('button', { name: 'Check and save' }) as HTMLButtonElement;
  const type = (text: string) => fireEvent.input(field(), { target: { value: text } });

  it('sends the trimmed key and empties the field before the answer', async () => {
    fake.defer('verify_and_store_api_key');
    const onStart = vi.fn();
    render(<ApiKeyAssistant hadKey={false} initialSlot="paid" onStart={onStart} />);
    type('  AIza-secret-1  ');
    fireEvent.click(verify());
    expect(fake.callsOf('verify_and_store_api_key')).toEqual([{ slot: 'paid', key: 'AIza-secret-1' }]);
    expect(field().value).toBe('');
    expect(field().disabled).toBe(true);
    expect(onStart).toHaveBeenCalledOnce();
    expect(screen.getByRole('status').textContent).toBe('Checking the key…');
    expect(document.body.innerHTML).not.toContain('AIza-secret-1');
    // A second submit while the check runs goes nowhere.
    field().value = 'another';
    fireEvent.submit(field().form!);
    expect(fake.callsOf('verify_and_store_api_key')).toHaveLength(1);
    fake.resolveNext('verify_and_store_api_key');
    await act(flush);
    expect(screen.getByText('Key accepted')).toBeTruthy();
  });

  it('cannot submit a blank field', () => {
    render(<ApiKeyAssistant hadKey={false} />);
    expect(verify().disabled).toBe(true);
    type('   ');
    expect(verify().disabled).toBe(true);
    fireEvent.submit(field().form!);
    expect(fake.callsOf('verify_and_store_api_key')).toEqual([]);
    type(' k ');
    expect(verify().disabled).toBe(false);
  });

  it.each([
    ['api_key_rejected', false, ['Google refused this key', 'Check that you copied it whole']],
    ['key_verification_required', false, ['verify the key', 'Google AI Studio']],
    ['billing_stopped', false, ["Google stopped the key's project", 'billing']],
    ['secret_store_unavailable', true, ['The key could not be stored.', 'credential store', 'the previous one is kept']],
    ['network', false, ['The service cannot be reached.']],
    ['something_new', false, ['Unknown error.']],
  ])('a failure %s shows its note and leaves the form usable', async (code, hadKey, texts) => {
    fake.fail('verify_and_store_api_key', code);
    const onFail = vi.fn();
    render(<ApiKeyAssistant hadKey={hadKey} onFail={onFail} />);
    type('k');
    fireEvent.click(verify());
    await act(flush);
    const note = screen.getByRole('alert').textContent!;
    for (const text of texts) expect(note).toContain(text);
    expect(onFail).toHaveBeenCalledWith(code === 'something_new' ? 'unknown' : code);
    expect(field().disabled).toBe(false);
  });

  it('keeps the previous key line only when the slot had a key', async () => {
    fake.fail('verify_and_store_api_key', 'secret_store_unavailable');
    render(<ApiKeyAssistant hadKey={false} />);
    type('k');
    fireEvent.click(verify());
    await act(flush);
    expect(screen.getByRole('alert').textContent).not.toContain('previous one is kept');
  });

  it('drops an answer that comes after it went away', async () => {
    fake.defer('verify_and_store_api_key');
    const onFail = vi.fn();
    const { unmount } = render(<ApiKeyAssistant hadKey={false} onFail={onFail} />);
    type('k');
    fireEvent.click(verify());
    unmount();
    fake.rejectNext('verify_and_store_api_key', 'network');
    await act(flush);
    expect(onFail).not.toHaveBeenCalled();
  });

  it('shows the slot choice and its texts, and the foot note by slot', () => {
    const onSlotChange = vi.fn();
    const { container, rerender } = render(<ApiKeyAssistant hadKey={false} slotChoice onSlotChange={onSlotChange} />);
    expect(container.querySelector('.aide-cle')).toBeNull();
    fireEvent.click(screen.getByRole('radio', { name: 'Paid key' }));
    expect(onSlotChange).toHaveBeenCalledWith('paid');
    expect(screen.getByText('Billed by Google per minute')).toBeTruthy();
    expect(screen.getByText('Turn on billing for a project, create a key in it and copy it.')).toBeTruthy();
    expect(container.querySelector('.aide-cle')?.textContent).toContain('Google bills you directly');
    rerender(<ApiKeyAssistant key="again" hadKey={false} />);
    expect(container.querySelector('.aide-cle')?.textContent).toContain('A free key has daily limits');
  });

  it('opens the key page from a step, and shows a failure above the field', async () => {
    fake.fail('open_api_key_page', 'browser_unavailable');
    render(<ApiKeyAssistant hadKey={false} />);
    fireEvent.click(screen.getByRole('button', { name: 'Google AI Studio' }));
    await act(flush);
    expect(fake.callsOf('open_api_key_page')).toHaveLength(1);
    expect(screen.getByRole('alert').textContent).toContain('The browser could not be opened.');
  });

  it('opens a guide whose page link opens the key page and closes it', async () => {
    render(<ApiKeyAssistant hadKey={false} />);
    fireEvent.click(screen.getByRole('button', { name: 'How do I get a key?' }));
    const dialog = screen.getByRole('dialog', { name: 'Get a free Gemini key' });
    expect(dialog.textContent).toContain('Click the Gemini key field, press Ctrl+V, then Check and save.');
    expect(dialog.querySelectorAll('.tuto > li')).toHaveLength(6);
    fireEvent.click(screen.getByRole('button', { name: 'Open the key page' }));
    await act(flush);
    expect(fake.callsOf('open_api_key_page')).toHaveLength(1);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('shows done after success', async () => {
    const onDone = vi.fn();
    render(<ApiKeyAssistant hadKey={false} onDone={onDone} onCancel={() => {}} />);
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeTruthy();
    type('k');
    fireEvent.click(verify());
    await act(flush);
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(onDone).toHaveBeenCalledOnce();
  });
});

describe('voice trial', () => {
  const trial = (over: Partial<Snapshot> = {}, settings: Record<string, unknown> = {}): Snapshot => ({
    translationEnabled: false,
    translationElapsedMs: 0,
    mode: 'tryVoice',
    apiKeyPresent: true,
    settings: { languages: { mine: 'en', theirs: 'fr' }, ...settings },
    outbound: { state: { name: 'streaming' } },
    sentence: { phase: 'listening', outcome: 'none', tooLong: false, maxSentenceSecs: 20 },
    ...over,
  });
  const runner = (): Runner & { calls: number } => {
    const run = Object.assign((c: () => Promise<unknown>) => {
      run.calls += 1;
      void c().catch(() => {});
    }, { calls: 0 });
    return run;
  };

  it.each<[string, Partial<Snapshot>, unknown]>([
    ['not trying', { mode: 'call' }, { view: 'ready' }],
    ['blocked by a missing key', { outbound: { state: { name: 'blocked', blockCause: 'keyMissing' } } }, { view: 'blocked', cause: 'noKey' }],
    ['blocked by billing', { outbound: { state: { name: 'blocked', blockCause: 'billingStopped' } } }, { view: 'blocked', cause: 'billing' }],
    ['blocked by configuration', { outbound: { state: { name: 'blocked', blockCause: 'configuration' } } }, { view: 'blocked', cause: 'settings' }],
    ['blocked without a cause', { outbound: { state: { name: 'blocked', blockCause: null } } }, { view: 'blocked', cause: 'settings' }],
    ['playing', { sentence: { phase: 'playing' } }, { view: 'playing' }],
    ['translating', { sentence: { phase: 'translating' } }, { view: 'translating' }],
    ['idle while trying', { sentence: { phase: 'idle' } }, { view: 'listening' }],
  ])('%s', (_, over, view) => expect(trialView(trial(over))).toEqual(view));

  it('finishes the sentence from the listening view', async () => {
    const run = runner();
    render(<VoiceTrialPanel snapshot={trial()} run={run} />);
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }), { detail: 1 });
    await act(flush);
    expect(fake.calls.map((c) => c.name)).toEqual(['finish_try_voice']);
  });

  it('sends one set_mode for a double click on Stop while translating', async () => {
    const run = runner();
    const heard = vi.fn();
    render(<VoiceTrialPanel snapshot={trial({ sentence: { phase: 'translating' } })} run={run} onModeSwitch={heard} />);
    const stop = screen.getByRole('button', { name: 'Cancel the trial' });
    fireEvent.click(stop, { detail: 1 });
    fireEvent.click(stop, { detail: 2 });
    await act(flush);
    expect(fake.callsOf('set_mode')).toEqual([{ mode: 'call' }]);
    expect(heard.mock.calls).toEqual([['call']]);
    expect(run.calls).toBe(1);
  });

  it('starts the trial and gives focus to the Stop button once it stands there', async () => {
    const run = runner();
    const { rerender } = render(<VoiceTrialPanel snapshot={trial({ mode: 'call' })} run={run} />);
    fireEvent.click(screen.getByRole('button', { name: 'Start the trial' }));
    expect(fake.callsOf('set_mode')).toEqual([{ mode: 'tryVoice' }]);
    (document.activeElement as HTMLElement | null)?.blur();
    rerender(<VoiceTrialPanel snapshot={trial()} run={run} />);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Stop' }));
  });

  it('disables start without a pair or a key, described by its notes', () => {
    render(<VoiceTrialPanel snapshot={trial({ mode: 'call', apiKeyPresent: false }, { languages: null })} run={runner()} />);
    const start = screen.getByRole('button', { name: 'Start the trial' }) as HTMLButtonElement;
    expect(start.disabled).toBe(true);
    expect(start.getAttribute('aria-describedby')).toBe('try-no-languages try-no-key');
    expect(document.getElementById('try-no-languages')?.textContent).toBe('Choose both languages first.');
    expect(document.getElementById('try-no-key')?.textContent).toBe('Add your Gemini key first.');
  });

  it.each<[string, Snapshot, string[]]>([
    ['playing names the language', trial({ sentence: { phase: 'playing' } }), ['Playing in French', 'This is how the other person will hear you.']],
    ['blocked gives its cause', trial({ outbound: { state: { name: 'blocked', blockCause: 'quota' } } }), ['Your usage limit is reached']],
    ['too long while trying', trial({ sentence: { phase: 'listening', tooLong: true, maxSentenceSecs: 20 } }), ['Keep it under 20 seconds.']],
    ['no speech after the trial', trial({ mode: 'call', sentence: { phase: 'idle', outcome: 'noSpeech' } }), ['Nothing was heard.']],
    [
      'the cable as default output',
      trial({ mode: 'call', devices: { render: [{ id: 'c', name: 'CABLE', isDefault: true, kind: 'virtual' }] } }),
      ['the cable, which is the Windows default'],
    ],
  ])('%s', (_, snapshot, texts) => {
    const { container } = render(<VoiceTrialPanel snapshot={snapshot} run={runner()} />);
    for (const text of texts) expect(container.textContent).toContain(text);
  });

  it('draws the picker slot above the scene', () => {
    const { container } = render(<VoiceTrialPanel snapshot={trial()} run={runner()} picker={<p id="pair">pair</p>} />);
    expect(container.querySelector('.essai-slot + .essai-scene')).toBeTruthy();
    expect(container.querySelector('.essai-slot #pair')).toBeTruthy();
  });

  it.each([
    ['fr', 'fr', 'français'],
    ['de', 'en', 'German'],
    ['xx-not-a-code!', 'en', 'xx-not-a-code!'],
  ])('plainName of %s in %s is %s', (code, ui, name) => expect(plainName(code, ui)).toBe(name));
});

describe('cable setup', () => {
  const show = async (status: unknown, props: { guide?: boolean; framed?: boolean } = {}) => {
    fake.answer('cable_setup_status', status);
    const view = render(<CablePanel {...props} />);
    await act(flush);
    return view;
  };
  const buttons = () => screen.queryAllByRole('button').map((b) => b.textContent);

  it.each<[string, { value?: unknown; error?: string }, { info?: string; error?: string; buttons: string[]; restart?: boolean }]>([
    ['ready', { value: 'ready' }, { buttons: [] }],
    ['hidden', { value: 'hidden' }, { buttons: [], restart: true }],
    ['unknown', { value: 'unknown' }, { buttons: ['Open the VB-CABLE page'] }],
    ['cable_declined', { error: 'cable_declined' }, { info: 'Windows was not given permission', buttons: ['Install VB-CABLE'] }],
    ['cable_busy', { error: 'cable_busy' }, { info: 'already under way', buttons: ['Install VB-CABLE'] }],
    ['cable_closing', { error: 'cable_closing' }, { info: 'about to close', buttons: ['Install VB-CABLE'] }],
    ['cable_not_installed', { error: 'cable_not_installed' }, { error: 'still not installed', buttons: ['Install VB-CABLE'] }],
    ['cable_not_shipped', { error: 'cable_not_shipped' }, { error: 'does not include', buttons: ['Install VB-CABLE', 'Open the VB-CABLE page'] }],
    ['cable_untrusted', { error: 'cable_untrusted' }, { error: 'was changed', buttons: ['Install VB-CABLE', 'Open the VB-CABLE page'] }],
    ['cable_failed', { error: 'cable_failed' }, { error: 'could not be installed', buttons: ['Install VB-CABLE', 'Open the VB-CABLE page'] }],
    ['another code', { error: 'internal' }, { error: 'Something went wrong', buttons: ['Install VB-CABLE'] }],
  ])('an install ending in %s', async (_, outcome, expected) => {
    await show({ shipped: true, presence: 'absent' });
    if ('error' in outcome) fake.fail('install_cable', outcome.error);
    else fake.answer('install_cable', outcome.value);
    fireEvent.click(screen.getByRole('button', { name: 'Install VB-CABLE' }));
    await act(flush);
    expect(buttons()).toEqual(expected.buttons);
    const info = document.querySelector('.cable-alert:not(.err)');
    const err = document.querySelector('.cable-alert.err');
    expect(info?.textContent ?? null).toEqual(expected.info ? expect.stringContaining(expected.info) : null);
    expect(err?.textContent ?? null).toEqual(expected.error ? expect.stringContaining(expected.error) : null);
    expect(info?.querySelector('.i-info') ?? null).toEqual(expected.info ? expect.anything() : null);
    expect(err?.querySelector('.i-err') ?? null).toEqual(expected.error ? expect.anything() : null);
    const restart = document.querySelector('.cable-restart');
    expect(restart !== null).toBe(expected.restart === true);
    if (restart) {
      expect(document.activeElement).toBe(restart);
      expect(restart.textContent).toContain('restart the computer');
    }
  });

  it('keeps Install focusable but marked disabled while installing, and ignores a second press', async () => {
    fake.defer('install_cable');
    await show({ shipped: true, presence: 'absent' });
    const install = screen.getByRole('button', { name: 'Install VB-CABLE' });
    install.focus();
    fireEvent.click(install);
    const busy = screen.getByRole('button', { name: 'Installing VB-CABLE…' });
    expect(busy.getAttribute('aria-disabled')).toBe('true');
    expect((busy as HTMLButtonElement).disabled).toBe(false);
    expect(document.activeElement).toBe(busy);
    fireEvent.click(busy);
    expect(fake.callsOf('install_cable')).toHaveLength(1);
    fake.rejectNext('install_cable', 'cable_declined');
    await act(flush);
    expect(screen.getByRole('button', { name: 'Install VB-CABLE' }).getAttribute('aria-disabled')).toBeNull();
  });

  it('asks the status again on window focus; a failure keeps it and an empty answer clears it', async () => {
    const { container } = await show({ shipped: false, presence: 'absent' });
    expect(container.textContent).toContain('More about VB-CABLE on vb-audio.com');
    expect(buttons()).toEqual(['Open the VB-CABLE page']);
    fake.fail('cable_setup_status', 'internal');
    await act(async () => {
      window.dispatchEvent(new Event('focus'));
      await flush();
    });
    expect(buttons()).toEqual(['Open the VB-CABLE page']);
    fake.answer('cable_setup_status', null);
    await act(async () => {
      window.dispatchEvent(new Event('focus'));
      await flush();
    });
    expect(buttons()).toEqual([]);
    expect(fake.callsOf('cable_setup_status')).toHaveLength(3);
  });

  it('frames the block in a note and starts the guide from restart once installed', async () => {
    const { container } = await show({ shipped: true, presence: 'hidden' }, { guide: true, framed: true });
    expect(container.querySelector('.note.cable-frame .cable-restart')).toBeTruthy();
    expect([...container.querySelectorAll('.guide li')].map((li) => li.textContent)).toEqual([
      'Restart the computer if Windows asks.',
      'In the call app, choose CABLE Output as the microphone.',
      'Start translating and check that the other person hears you.',
    ]);
    expect(screen.getByRole('region', { name: 'How to set it up' })).toBeTruthy();
  });

  it('shows nothing of its own once ready, even framed', async () => {
    const { container } = await show({ shipped: true, presence: 'ready' }, { framed: true });
    expect(container.textContent).toBe('');
    expect(container.querySelector('.note, button')).toBeNull();
  });

  it('guides from install', () => {
    const { container } = render(<CableGuide from="install" />);
    expect(container.querySelectorAll('li')).toHaveLength(4);
  });
});
