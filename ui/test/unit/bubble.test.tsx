import { act, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { translator } from '../../src/i18n';
import { BubbleView } from '../../src/screens/bubble/BubbleView';
import { LevelMeter } from '../../src/screens/bubble/parts';
import { bubbleFit, bubbleStatus, compactBadges, listeningDirection, nextScope, panelSide, statusTexts, statusWords, toneOf } from '../../src/screens/bubble/status';
import { assemblyOf, startFacts, startView } from '../../src/status/view';
import { effectiveError, engineStore } from '../../src/stores/engine';
import type { Snapshot } from '../../src/stores/types';
import type { FakeBridge } from '../fakeBridge';
import { flush, freshFake } from '../helpers';
import { visibility } from '../jsdomFakes';

const live = { state: { name: 'streaming' }, connection: { quality: 'normal', cause: null }, lastError: null };
const snap = (over: Record<string, unknown> = {}, settings: Record<string, unknown> = {}): Snapshot =>
  ({
    translationEnabled: false,
    translationElapsedMs: 0,
    mode: 'call',
    apiKeyPresent: true,
    settings: { languages: { mine: 'en', theirs: 'fr' }, callScope: 'both', bubbleStyle: 'full', onboardingDone: true, speakOutput: { kind: 'device' }, ...settings },
    devices: { appCaptureSupported: true },
    assembly: { voice: 'Kore', listen: { app: 'C:\\Apps\\Call.exe' } },
    outbound: { state: { name: 'off' } },
    inbound: { state: { name: 'off' } },
    recording: { state: 'empty' },
    ...over,
  }) as unknown as Snapshot;
const on = (over: Record<string, unknown> = {}) => snap({ translationEnabled: true, outbound: live, inbound: live, ...over });

let fake: FakeBridge;
beforeEach(() => {
  fake = freshFake({ label: 'bubble' });
  translator.setLanguage('en');
  engineStore.setState({ snapshot: null, lastError: null, appMissingDismissed: false });
});

describe('bubble status', () => {
  const of = (s: Snapshot, shown: string | null = null, idle = false) => {
    const st = bubbleStatus(s, startView(assemblyOf(s), startFacts(s)), shown);
    return { kind: st.kind, tone: toneOf(st), words: statusWords(statusTexts(st, idle)) };
  };
  it.each<[string, Snapshot, string | null, { kind: string; tone: string | null; words: string }]>([
    ['ready', snap(), null, { kind: 'off', tone: null, words: 'Ready to translate' }],
    ['no languages', snap({}, { languages: null }), null, { kind: 'blocked', tone: null, words: 'Not ready yet' }],
    ['live', on(), null, { kind: 'live', tone: 'actif', words: 'Live' }],
    ['device error while connecting is red', on({ outbound: { state: { name: 'connecting' }, lastError: 'device_lost' } }), null, { kind: 'notice', tone: 'erreur', words: expect.stringMatching(/^Audio device problem · /) as never }],
    ['another error waits while connecting', on({ outbound: { state: { name: 'connecting' } } }), 'internal', { kind: 'connecting', tone: 'actif', words: 'Reconnecting…' }],
    ['another error shows once connected', on(), 'internal', { kind: 'notice', tone: 'faible', words: 'Something went wrong · Something went wrong inside Quorel.' }],
    ['an explained error is hidden', on({ outbound: { state: { name: 'backoff' }, lastError: 'protocol' } }), 'protocol', { kind: 'connecting', tone: 'actif', words: 'Reconnecting…' }],
    ['a waiting recording', snap({ mode: 'speak', assembly: { voice: 'Kore', listen: null }, recording: { state: 'ready' } }, { speakOutput: { kind: 'file' } }), null, { kind: 'blocked', tone: null, words: expect.stringMatching(/Save or delete/) as never }],
    ['idle stopped', snap(), 'idle_stopped', { kind: 'off', tone: null, words: expect.stringMatching(/^Stopped: nothing heard · /) as never }],
    ['weak', on({ outbound: { ...live, connection: { quality: 'weak', cause: 'network' } } }), null, { kind: 'weak', tone: 'faible', words: expect.stringMatching(/^Unstable connection · /) as never }],
    ['impossible', on({ outbound: { state: { name: 'blocked', blockCause: 'quota' } } }), null, { kind: 'blocked', tone: 'erreur', words: expect.stringMatching(/^Translation unavailable · /) as never }],
    ['untranslated', on({ outbound: { ...live, untranslated: true } }), null, { kind: 'untranslated', tone: 'faible', words: 'Nothing to translate · Nothing to translate: you already speak French.' }],
  ])('%s', (_, s, shown, expected) => {
    expect(of(s, shown, shown === 'idle_stopped')).toEqual(expected);
  });

  it.each([
    [{ mine: 'pt-BR', theirs: 'pt-PT' }, { mine: 'PT-BR', theirs: 'PT-PT' }],
    [{ mine: 'en', theirs: 'fr' }, { mine: 'EN', theirs: 'FR' }],
    [{ mine: 'zh-Hans', theirs: null }, { mine: 'ZH', theirs: '?' }],
    [{ mine: 'pt-BR', theirs: 'pt-BR' }, { mine: 'PT', theirs: 'PT' }],
  ])('badges of %j', (pair, badges) => {
    expect(compactBadges(pair)).toEqual(badges);
  });

  it('orders sides by the listening direction and cycles the scope', () => {
    expect([listeningDirection('call', 'other'), listeningDirection('call', 'both'), listeningDirection('tryVoice', 'other')]).toEqual(['inbound', null, 'outbound']);
    expect([nextScope('other', true), nextScope('mine', true), nextScope('both', true)]).toEqual(['mine', 'both', 'other']);
    expect([nextScope('mine', false), nextScope('both', false), nextScope('other', false)]).toEqual([null, 'mine', 'mine']);
  });

  it.each([
    [{ above: 300, below: 206 }, 'below'],
    [{ above: 300, below: 205 }, 'above'],
    [{ above: 100, below: 150 }, 'below'],
    [{ above: 150, below: 100 }, 'above'],
    [{ above: 100, below: 100 }, 'below'],
    [null, 'below'],
  ])('a 200 px panel with room %j goes %s', (room, side) => {
    expect(panelSide(room, 200)).toBe(side);
  });

  it('fits the window to the stack, with the lift only above', () => {
    expect(bubbleFit({ width: 300.4, height: 44.2 }, 44.2, false)).toEqual({ width: 321, height: 65, lift: 0 });
    expect(bubbleFit({ width: 300, height: 250 }, 44, true)).toEqual({ width: 320, height: 270, lift: 206 });
  });
});

describe('bubble page', () => {
  afterEach(() => vi.useRealTimers());

  const show = async (s: Snapshot) => {
    fake.answer('get_snapshot', s);
    fake.answer('bubble_room', { above: 0, below: 400 });
    const off = engineStore.getState().connect();
    render(<BubbleView />);
    await act(flush);
    return off;
  };

  it('clears an expiring error after 30 s, restarting on a new one, and never a device error', async () => {
    await show(snap());
    vi.useFakeTimers();
    const set = (code: string | null) => act(() => engineStore.getState().setError(code));
    set('network');
    vi.advanceTimersByTime(20_000);
    set('internal');
    vi.advanceTimersByTime(20_000);
    expect(engineStore.getState().lastError).toBe('internal');
    vi.advanceTimersByTime(10_000);
    expect(engineStore.getState().lastError).toBeNull();
    for (const code of ['device_lost', 'idle_stopped', 'budget_reached']) {
      set(code);
      vi.advanceTimersByTime(60_000);
      expect(engineStore.getState().lastError).toBe(code);
    }
  });

  it('sends a waiting recording to the main window and keeps no error', async () => {
    await show(snap());
    act(() => engineStore.getState().setError('recording_pending'));
    await act(flush);
    expect(fake.callsOf('show_main_window')).toHaveLength(1);
    expect(engineStore.getState().lastError).toBeNull();
  });

  it('uses only the bubble grant: power, mode, scope, languages, back and the panel room', async () => {
    await show(snap());
    const click = (name: RegExp | string) => fireEvent.click(screen.getByRole('button', { name }));
    click('Start translating');
    click('Listen');
    click(/^Their voice only/);
    click('Back to the main window');
    click(/Change their language/);
    await act(flush);
    fireEvent.input(screen.getByRole('combobox'), { target: { value: 'German' } });
    fireEvent.keyDown(screen.getByRole('combobox'), { key: 'Enter' });
    await act(flush);
    expect(fake.refused()).toEqual([]);
    expect(fake.calls.map((c) => c.name).filter((n) => !n.startsWith('plugin:event') && n !== 'get_snapshot' && n !== 'language_catalog' && n !== 'fit_bubble')).toEqual([
      'set_translation_enabled',
      'set_mode',
      'set_call_scope',
      'show_main_window',
      'bubble_room',
      'set_languages',
    ]);
    expect(fake.callsOf('set_languages')).toEqual([{ languages: { mine: 'en', theirs: 'de' } }]);
  });

  it('opens the main window instead of starting while not ready or before onboarding', async () => {
    await show(snap({}, { onboardingDone: false }));
    expect(screen.queryByRole('button', { name: 'Start translating' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Open Quorel' }));
    await act(flush);
    expect(fake.callsOf('show_main_window')).toHaveLength(1);
  });

  it('moves between buttons with wrap, keeping locked ones and skipping disabled ones', async () => {
    await show(on({ devices: { appCaptureSupported: false } }));
    const pill = screen.getByRole('toolbar');
    const names = () => (document.activeElement as HTMLElement).getAttribute('aria-label') ?? document.activeElement?.textContent;
    fireEvent.keyDown(pill, { key: 'End' });
    expect(names()).toBe('Back to the main window');
    fireEvent.keyDown(pill, { key: 'ArrowRight' });
    expect(names()).toMatch(/^EN, Change my language/);
    fireEvent.keyDown(pill, { key: 'Home' });
    for (let i = 0; i < 3; i++) fireEvent.keyDown(pill, { key: 'ArrowDown' });
    // The locked "Listen" mode button is only marked disabled, so it is reached.
    expect(names()).toBe('Listen');
    // Without app capture "Both voices" is truly disabled and skipped.
    fireEvent.keyDown(pill, { key: 'ArrowDown' });
    fireEvent.keyDown(pill, { key: 'ArrowDown' });
    expect(names()).toBe('My voice only');
    expect(effectiveError(engineStore.getState())).toBeNull();
  });
});

describe('level meter', () => {
  it('follows the sound while shown, and neither asks for frames nor moves while the page is hidden', async () => {
    const frames = new Map<number, FrameRequestCallback>();
    let next = 1;
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => (frames.set(next, cb), next++));
    vi.spyOn(window, 'cancelAnimationFrame').mockImplementation((id) => void frames.delete(id));
    const runFrames = (t: number) => {
      const due = [...frames.values()];
      frames.clear();
      due.forEach((cb) => cb(t));
    };
    const { container } = render(<LevelMeter moving />);
    await flush();
    const meter = container.querySelector<SVGElement>('.co')!;
    const loud = { firstSeq: 0, captured: [255], sent: [255], played: [255], gap: [false] };
    fake.emit('engine:envelope', { direction: 'outbound', batch: loud });
    runFrames(0);
    runFrames(50);
    const moving = Number(meter.style.getPropertyValue('--niveau'));
    expect(moving).toBeGreaterThan(0.5);
    expect(frames.size).toBe(1);

    visibility.set(true);
    expect(frames.size).toBe(0);
    fake.emit('engine:envelope', { direction: 'outbound', batch: loud });
    expect(frames.size).toBe(0);
    expect(Number(meter.style.getPropertyValue('--niveau'))).toBe(moving);

    visibility.set(false);
    expect(frames.size).toBe(1);
    runFrames(100);
    expect(Number(meter.style.getPropertyValue('--niveau'))).toBeGreaterThan(moving);
    vi.restoreAllMocks();
  });
});
