import { act, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DropdownList } from '../../src/controls/DropdownList';
import { ErrorNote } from '../../src/controls/ErrorNote';
import { FitController, fitToPanel } from '../../src/controls/fit';
import { Switch } from '../../src/controls/Switch';
import { belowOneCent, formatMoney } from '../../src/controls/money';
import { describeOutput } from '../../src/controls/output';
import { SegmentedChoice, stepAvailable } from '../../src/controls/SegmentedChoice';
import { fillRatio, Slider } from '../../src/controls/Slider';
import { UpdateNotice } from '../../src/controls/UpdateNotice';
import { translator } from '../../src/i18n';
import { updateStatusStore } from '../../src/stores/updates';
import type { Snapshot, UpdateStatus } from '../../src/stores/types';
import type { FakeBridge } from '../fakeBridge';
import { flush, freshFake } from '../helpers';

let fake: FakeBridge;
beforeEach(() => {
  fake = freshFake();
  translator.setLanguage('en');
});

describe('fitting the main window', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const timeline = (asks: number[]) => {
    const sent: [number, number][] = [];
    const fit = new FitController((h) => {
      sent.push([Date.now() - start, h]);
      return Promise.resolve();
    });
    const start = Date.now();
    for (const h of asks) {
      fit.ask(h);
      vi.advanceTimersByTime(100);
    }
    vi.advanceTimersByTime(1000);
    return sent;
  };

  it('sends a smaller height only once it held for 400 ms', () => {
    // 650 is replaced before its time; 600 goes 400 ms after it was asked.
    expect(timeline([700, 650, 600])).toEqual([
      [0, 700],
      [600, 600],
    ]);
  });

  it('compares each ask with the last one asked, not the last one sent', () => {
    expect(timeline([700, 650, 700])).toEqual([
      [0, 700],
      [200, 700],
    ]);
  });

  it('rounds up, ignores a failure and stop cancels what waits', async () => {
    const send = vi.fn().mockRejectedValue('internal');
    const fit = new FitController(send);
    fit.ask(500.2);
    fit.ask(480);
    fit.stop();
    vi.advanceTimersByTime(1000);
    await Promise.resolve();
    expect(send.mock.calls).toEqual([[501]]);
  });

  it('goes through fit_main by default', async () => {
    vi.useRealTimers();
    new FitController().ask(612.4);
    await act(flush);
    expect(fake.callsOf('fit_main')).toEqual([{ height: 613 }]);
  });
});

describe('fitting to a panel', () => {
  it('asks for the panel bottom plus the scroll offset and bottom padding, and stops with the page', async () => {
    const observed: Element[] = [];
    let fire = () => {};
    const disconnect = vi.fn();
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(cb: () => void) {
          fire = cb;
        }
        observe(e: Element) {
          observed.push(e);
        }
        disconnect = disconnect;
      },
    );
    document.body.innerHTML = '<div id="scroller" style="padding-bottom: 24px"><section id="panel"></section></div>';
    const scroller = document.getElementById('scroller')!;
    const panel = document.getElementById('panel')!;
    let bottom = 500.3;
    panel.getBoundingClientRect = () => ({ bottom }) as DOMRect;
    scroller.scrollTop = 40;
    const stop = fitToPanel(scroller, 'panel');
    expect(observed).toEqual([panel]);
    bottom = 700;
    fire();
    await act(flush);
    expect(fake.callsOf('fit_main')).toEqual([{ height: 565 }, { height: 764 }]);
    stop();
    expect(disconnect).toHaveBeenCalledOnce();
    expect(fitToPanel(scroller, 'missing')).toBeTypeOf('function');
    vi.unstubAllGlobals();
    document.body.innerHTML = '';
  });
});

describe('switch', () => {
  it('reports the opposite of its state', () => {
    const change = vi.fn();
    render(<Switch on labelledBy="x" onChange={change} />);
    fireEvent.click(screen.getByRole('switch'));
    expect(change).toHaveBeenCalledWith(false);
  });
});

describe('segmented choice', () => {
  const options = [
    { value: 'a', label: 'Alpha' },
    { value: 'b', label: 'Beta', disabled: true },
    { value: 'c', label: 'Gamma' },
    { value: 'd', label: 'Delta', soon: true },
  ];

  it('reports a click on the selected option and none on an unavailable one', () => {
    const change = vi.fn();
    render(<SegmentedChoice label="Pick" options={options} value="a" onChange={change} />);
    fireEvent.click(screen.getByRole('radio', { name: 'Alpha' }));
    fireEvent.click(screen.getByRole('radio', { name: 'Beta' }));
    fireEvent.click(screen.getByRole('radio', { name: /Delta/ }));
    expect(change.mock.calls).toEqual([['a']]);
    expect(screen.getByRole('radio', { name: /Delta/ }).getAttribute('title')).toBe('This is coming in a later version.');
  });

  it('keeps one tab stop: the selected option, else the first available one', () => {
    const { rerender } = render(<SegmentedChoice label="Pick" options={options} value="c" onChange={() => {}} />);
    const stops = () => screen.getAllByRole('radio').filter((r) => r.tabIndex === 0).map((r) => r.textContent);
    expect(stops()).toEqual(['Gamma']);
    rerender(<SegmentedChoice label="Pick" options={options} value="b" onChange={() => {}} />);
    expect(stops()).toEqual(['Alpha']);
  });

  it.each([
    // available: a, c (b disabled, d soon)
    [0, 'ArrowRight', 2],
    [2, 'ArrowDown', 0],
    [0, 'ArrowLeft', 2],
    [2, 'ArrowUp', 0],
    [2, 'Home', 0],
    [0, 'End', 2],
    [-1, 'ArrowRight', 0],
    [-1, 'ArrowLeft', 2],
    [0, 'Tab', null],
  ])('from %i, %s lands on %s', (from, key, to) => {
    expect(stepAvailable([true, false, true, false], from, key)).toBe(to);
  });

  it('moves focus with the arrows and reports the value in a radio group, not in a tab list', () => {
    const change = vi.fn();
    const { unmount } = render(<SegmentedChoice label="Pick" options={options} value="a" onChange={change} />);
    screen.getByRole('radio', { name: 'Alpha' }).focus();
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowRight' });
    expect(document.activeElement?.textContent).toBe('Gamma');
    expect(change.mock.calls).toEqual([['c']]);
    unmount();
    const tab = vi.fn();
    render(<SegmentedChoice kind="tabs" panelId="p" label="Pick" options={options} value="a" onChange={tab} />);
    expect(screen.getByRole('tab', { name: 'Alpha' }).getAttribute('aria-controls')).toBe('p');
    screen.getByRole('tab', { name: 'Alpha' }).focus();
    fireEvent.keyDown(document.activeElement!, { key: 'End' });
    expect(document.activeElement?.textContent).toBe('Gamma');
    expect(tab).not.toHaveBeenCalled();
  });
});

describe('dropdown list', () => {
  const options = [
    { value: 'x', label: 'Ex' },
    { value: 'y', label: 'Why' },
    { value: 'z', label: 'Zed' },
  ];

  it('shows the fallback label for a value it does not offer', () => {
    render(<DropdownList options={options} value="gone" fallbackLabel="Not set" onChange={() => {}} />);
    expect(screen.getByRole('combobox').textContent).toBe('Not set');
  });

  it('reports only a changed choice, and focus comes back to the button', () => {
    const change = vi.fn();
    render(<DropdownList options={options} value="y" onChange={change} />);
    const button = screen.getByRole('combobox');
    button.focus();
    fireEvent.keyDown(button, { key: 'Enter' });
    expect(screen.getByRole('option', { selected: true }).textContent).toBe('Why');
    expect(button.getAttribute('aria-activedescendant')).toBe(screen.getByRole('option', { name: 'Why' }).id);
    fireEvent.keyDown(button, { key: ' ' });
    expect(change).not.toHaveBeenCalled();
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(document.activeElement).toBe(button);
    fireEvent.click(button);
    fireEvent.click(screen.getByRole('option', { name: 'Zed' }));
    expect(change.mock.calls).toEqual([['z']]);
  });

  it('stops the active option at the ends and closes on Escape with focus on the button', () => {
    render(<DropdownList options={options} value="x" onChange={() => {}} />);
    const button = screen.getByRole('combobox');
    button.focus();
    fireEvent.keyDown(button, { key: 'ArrowDown' });
    const active = () => document.getElementById(button.getAttribute('aria-activedescendant')!)?.textContent;
    fireEvent.keyDown(button, { key: 'ArrowUp' });
    expect(active()).toBe('Ex');
    fireEvent.keyDown(button, { key: 'End' });
    fireEvent.keyDown(button, { key: 'ArrowDown' });
    expect(active()).toBe('Zed');
    fireEvent.keyDown(button, { key: 'Escape' });
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it('does not take focus when an option is pressed, and closes on a press outside', () => {
    render(
      <>
        <DropdownList options={options} value="x" onChange={() => {}} />
        <p>outside</p>
      </>,
    );
    fireEvent.click(screen.getByRole('combobox'));
    const down = fireEvent.mouseDown(screen.getByRole('option', { name: 'Why' }));
    expect(down).toBe(false);
    fireEvent.pointerDown(screen.getByText('outside'));
    expect(screen.queryByRole('listbox')).toBeNull();
  });
});

describe('slider', () => {
  it('sends one value per key release and nothing when released on the stored value', () => {
    const change = vi.fn();
    render(<Slider value={50} onChange={change} valueText={(v) => `${v}%`} />);
    const range = screen.getByRole('slider') as HTMLInputElement;
    for (const v of ['55', '60', '65']) fireEvent.input(range, { target: { value: v } });
    expect(change).not.toHaveBeenCalled();
    expect(range.style.getPropertyValue('--ratio')).toBe('0.65');
    fireEvent.keyUp(range, { key: 'ArrowRight' });
    expect(change.mock.calls).toEqual([[65]]);
    change.mockClear();
    fireEvent.input(range, { target: { value: '50' } });
    fireEvent.pointerUp(range);
    fireEvent.blur(range);
    expect(change).not.toHaveBeenCalled();
  });

  it('follows a new stored value', () => {
    const { rerender } = render(<Slider value={10} onChange={() => {}} valueText={(v) => `${v}%`} />);
    rerender(<Slider value={80} onChange={() => {}} valueText={(v) => `${v}%`} />);
    expect((screen.getByRole('slider') as HTMLInputElement).value).toBe('80');
    expect(screen.getByText('80%')).toBeTruthy();
  });

  it.each([
    [50, 0, 100, 0.5],
    [-5, 0, 100, 0],
    [150, 0, 100, 1],
    [5, 10, 10, 0],
    [5, 10, 0, 0],
  ])('fill of %i in %i..%i is %f', (v, min, max, ratio) => expect(fillRatio(v, min, max)).toBe(ratio));
});

describe('output check', () => {
  const speakers = { id: 'spk', name: 'Speakers', isDefault: true, kind: 'speakers' };
  const phones = { id: 'hp', name: 'Headset', isDefault: false, kind: 'headphones' };
  const cableEnd = { id: 'cab', name: 'CABLE Input', isDefault: false, kind: 'virtual' };
  const shot = (over: {
    mode?: string;
    headphones?: string | null;
    speakOutput?: unknown;
    render?: unknown[];
    cableReady?: boolean;
    inUse?: Record<string, unknown>;
    translating?: boolean;
    app?: string | null;
  }): Snapshot => ({
    translationEnabled: over.translating ?? false,
    translationElapsedMs: 0,
    mode: over.mode ?? 'call',
    assembly: { voice: null, listen: { app: over.app ?? null } },
    settings: { headphones: over.headphones ?? null, speakOutput: over.speakOutput ?? { kind: 'device', deviceId: null } },
    devices: {
      render: over.render ?? [speakers, phones, cableEnd],
      virtualMic: { status: over.cableReady === false ? 'missing' : 'ready', renderDevice: 'cab' },
      inUse: over.inUse ?? {},
    },
  });

  it.each<[string, Snapshot, 'listen' | 'speak', unknown]>([
    ['speak to a file', shot({ speakOutput: { kind: 'file' } }), 'speak', { kind: 'file' }],
    ['nothing chosen: the Windows default', shot({}), 'listen', { kind: 'windowsDefault', device: { id: 'spk', name: 'Speakers' } }],
    ['chosen headphones', shot({ headphones: 'hp' }), 'listen', { kind: 'device', device: { id: 'hp', name: 'Headset' } }],
    ['chosen headphones unplugged, other mode', shot({ headphones: 'gone', render: [phones, cableEnd] }), 'listen', { kind: 'missing' }],
    [
      'chosen headphones unplugged, a default left',
      shot({ headphones: 'gone' }),
      'listen',
      { kind: 'instead', of: 'device', device: { id: 'spk', name: 'Speakers' } },
    ],
    [
      'cable end chosen as headphones, other mode',
      shot({ headphones: 'cab' }),
      'listen',
      { kind: 'instead', of: 'cable', device: { id: 'spk', name: 'Speakers' } },
    ],
    ['cable end chosen for speak', shot({ speakOutput: { kind: 'device', deviceId: 'cab' } }), 'speak', { kind: 'cable', device: { id: 'cab', name: 'CABLE Input' } }],
    [
      'only default is virtual',
      shot({ render: [{ ...cableEnd, isDefault: true }], cableReady: false }),
      'listen',
      { kind: 'defaultIsCable' },
    ],
    ['no render device', shot({ render: [] }), 'listen', { kind: 'none' }],
    [
      'listening to an app: the device in use, whatever is predicted',
      shot({ mode: 'listen', translating: true, app: 'app1', headphones: 'hp', inUse: { listenOutput: { id: 'hp2', name: 'Other' } } }),
      'listen',
      { kind: 'instead', of: 'device', device: { id: 'hp2', name: 'Other' } },
    ],
    ['listening to an app whose output did not open', shot({ mode: 'listen', translating: true, app: 'app1', headphones: 'hp' }), 'listen', { kind: 'none' }],
    // Nothing is open yet: the output the mode will open, not an alert.
    ['listen mode, translation off', shot({ mode: 'listen', app: 'app1' }), 'listen', { kind: 'windowsDefault', device: { id: 'spk', name: 'Speakers' } }],
    ['listen mode, translating before an app is chosen', shot({ mode: 'listen', translating: true, headphones: 'hp' }), 'listen', { kind: 'device', device: { id: 'hp', name: 'Headset' } }],
    ['listen mode, no app, no speakers', shot({ mode: 'listen', render: [] }), 'listen', { kind: 'none' }],
    [
      'in another mode the device in use is not read',
      shot({ mode: 'speak', translating: true, app: 'app1', inUse: { listenOutput: { id: 'hp', name: 'Headset' } } }),
      'listen',
      { kind: 'windowsDefault', device: { id: 'spk', name: 'Speakers' } },
    ],
    [
      'speak mode reads its device in use, translating or not',
      shot({ mode: 'speak', inUse: { voiceOutput: { id: 'hp', name: 'Headset' } } }),
      'speak',
      { kind: 'windowsDefault', device: { id: 'hp', name: 'Headset' } },
    ],
  ])('%s', (_, snapshot, mode, expected) => {
    expect(describeOutput(snapshot, mode)).toEqual(expected);
  });
});

describe('money', () => {
  // French puts a narrow or plain no-break space before the sign, by ICU version.
  const norm = (s: string) => s.replace(/[\u00a0\u202f]/g, ' ');
  it.each([
    [1_234_567_890, 'en', '$1234.57'],
    [10_000, 'en', '$0.01'],
    [0, 'en', '$0.00'],
    [1_234_567_890, 'fr', '1234,57 $'],
    [2_500_000, 'fr', '2,50 $'],
  ])('%i micro-dollars in %s is %s', (micros, locale, text) => expect(norm(formatMoney(micros, locale))).toBe(text));

  it.each([
    [5_000, true],
    [9_999, true],
    [10_000, false],
    [0, false],
  ])('%i is below one cent: %s', (micros, below) => expect(belowOneCent(micros)).toBe(below));
});

describe('error note', () => {
  it('shows the code text, unknown for a code without one, nothing without a code', () => {
    const dismiss = vi.fn();
    const { rerender, container } = render(<ErrorNote code="network" onDismiss={dismiss} />);
    expect(screen.getByRole('alert').textContent).toContain('The service cannot be reached.');
    rerender(<ErrorNote code="no_such_code" onDismiss={dismiss} />);
    expect(screen.getByRole('alert').textContent).toContain('Unknown error.');
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(dismiss).toHaveBeenCalledOnce();
    rerender(<ErrorNote code={null} onDismiss={dismiss} />);
    expect(container.innerHTML).toBe('');
  });
});

describe('update notice', () => {
  const base: Snapshot = { translationEnabled: false, translationElapsedMs: 0, mode: 'call', settings: {} };
  const status = (over: Partial<UpdateStatus>): UpdateStatus => ({ supported: true, stage: 'available', version: '0.3.0', progress: null, postponed: false, error: null, ...over });
  const show = async (s: UpdateStatus | null, snapshot: Snapshot = base, onError = vi.fn()) => {
    updateStatusStore.store.setState({ status: s });
    const view = render(<UpdateNotice snapshot={snapshot} onError={onError} />);
    await act(flush);
    return view;
  };

  it.each<[string, UpdateStatus | null, Snapshot]>([
    ['no status yet', null, base],
    ['stage none', status({ stage: 'none' }), base],
    ['postponed', status({ postponed: true }), base],
    ['blocked by translation', status({}), { ...base, translationEnabled: true }],
    ['blocked by a voice trial', status({}), { ...base, mode: 'tryVoice' }],
  ])('shows nothing: %s', async (_, s, snapshot) => {
    const { container } = await show(s, snapshot);
    expect(container.innerHTML).toBe('');
  });

  it('offers the update, and after an error warns and offers to retry', async () => {
    const { container, rerender } = await show(status({}));
    expect(screen.getByRole('status').textContent).toContain('Quorel 0.3.0 is available');
    expect(container.querySelector('strong')?.textContent).toBe('0.3.0');
    fireEvent.click(screen.getByRole('button', { name: 'Install now' }));
    fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    await act(flush);
    expect(fake.calls.map((c) => c.name)).toEqual(expect.arrayContaining(['install_update', 'postpone_update']));
    act(() => updateStatusStore.store.setState({ status: status({ error: 'update_unreachable' }) }));
    rerender(<UpdateNotice snapshot={base} onError={() => {}} />);
    expect(container.querySelector('.note.warn')?.textContent).toContain('could not be downloaded');
    expect(screen.getByRole('button', { name: 'Try again' })).toBeTruthy();
  });

  it('disables install while a recording waits and hands a failure to the screen', async () => {
    fake.fail('postpone_update', 'update_busy');
    const onError = vi.fn();
    await show(status({}), { ...base, recording: { state: 'ready' } }, onError);
    expect(screen.getByText('Save or delete the recording to install the update.')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Install now' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    await act(flush);
    expect(onError).toHaveBeenCalledWith('update_busy');
  });

  it.each([
    ['downloading', 40, '40%', '40'],
    ['downloading', null, null, null],
    ['installing', 40, null, null],
  ] as const)('while %s at %s shows %s', async (stage, progress, pct, now) => {
    const { container } = await show(status({ stage, progress }));
    expect(container.querySelector('.pct')?.textContent ?? null).toBe(pct);
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe(now);
    expect(document.activeElement).toBe(container.querySelector('.avance'));
  });
});
