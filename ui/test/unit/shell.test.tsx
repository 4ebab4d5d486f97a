import { act, fireEvent, render, screen } from '@testing-library/preact';
import { useRef, useState } from 'preact/hooks';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { translator } from '../../src/i18n';
import { Dialog } from '../../src/shell/Dialog';
import { formatElapsed, formatSeconds, splitDuration } from '../../src/shell/format';
import { MainView } from '../../src/shell/MainView';
import { Note } from '../../src/shell/Note';
import { PageRoot, pageView } from '../../src/shell/PageRoot';
import { TitleBar } from '../../src/shell/TitleBar';
import { useWatchDismiss, type DismissReason } from '../../src/shell/watchDismiss';
import { engineStore } from '../../src/stores/engine';
import { pageStore } from '../../src/stores/page';
import type { Snapshot } from '../../src/stores/types';
import type { FakeBridge } from '../fakeBridge';
import { flush, freshFake } from '../helpers';
import { media } from '../jsdomFakes';

const snap = (settings: Record<string, unknown> = {}, over: Partial<Snapshot> = {}): Snapshot => ({
  translationEnabled: false,
  translationElapsedMs: 0,
  mode: 'call',
  apiKeyPresent: true,
  settings: { theme: 'dark', uiLanguage: 'en', onboardingDone: true, ...settings },
  ...over,
});

let fake: FakeBridge;
beforeEach(() => {
  fake = freshFake({ answers: { get_snapshot: snap() } });
  engineStore.setState({ snapshot: null, lastError: null, appMissingDismissed: false, untranslatedDismissed: false });
  pageStore.setState({ page: null });
  document.documentElement.className = '';
  translator.setLanguage('en');
});

async function mount(node: preact.ComponentChild) {
  const view = render(<>{node}</>);
  await act(flush);
  return view;
}

describe('page view', () => {
  it.each([
    ['?view=bubble', 'bubble'],
    ['', 'main'],
    ['?view=main', 'main'],
    ['?view=Bubble', 'main'],
    ['?view=bubble2', 'main'],
    ['?other=1&view=bubble', 'bubble'],
  ])('%s → %s', (search, view) => expect(pageView(search)).toBe(view));
});

describe('PageRoot', () => {
  it('follows the system scheme while the theme is system, not while it is dark', async () => {
    fake.answer('get_snapshot', snap({ theme: 'system' }));
    const light = () => document.documentElement.classList.contains('light');
    await mount(<PageRoot view="main" />);
    expect(light()).toBe(false);
    act(() => media.set('(prefers-color-scheme: light)', true));
    expect(light()).toBe(true);
    act(() => engineStore.setState({ snapshot: snap({ theme: 'dark' }) }));
    expect(light()).toBe(false);
    act(() => media.set('(prefers-color-scheme: light)', false));
    act(() => media.set('(prefers-color-scheme: light)', true));
    expect(light()).toBe(false);
    act(() => engineStore.setState({ snapshot: snap({ theme: 'light' }) }));
    expect(light()).toBe(true);
  });

  it('switches the texts and the lang attribute with the setting', async () => {
    fake.answer('get_snapshot', snap({ uiLanguage: 'fr-CA' }));
    await mount(<PageRoot view="main" />);
    expect(document.documentElement.lang).toBe('fr');
    expect(screen.getByRole('button', { name: 'Réglages' })).toBeTruthy();
    act(() => engineStore.setState({ snapshot: snap({ uiLanguage: 'en' }) }));
    expect(document.documentElement.lang).toBe('en');
    expect(screen.getByRole('button', { name: 'Settings' })).toBeTruthy();
  });

  it('leaves no subscription behind when it goes before the shell answered', async () => {
    fake.defer('plugin:event|listen');
    const view = render(<PageRoot view="main" />);
    view.unmount();
    while (fake.pendingCount('plugin:event|listen') > 0) fake.resolveNext('plugin:event|listen');
    await flush();
    for (const e of ['engine:event', 'settings:section']) expect(fake.listenerCount(e)).toBe(0);
    expect(fake.callsOf('get_snapshot')).toHaveLength(0);
  });
});

describe('MainView', () => {
  it('shows the loading window until a snapshot arrives', async () => {
    await mount(<MainView />);
    expect(document.querySelector('.win .body[aria-busy="true"]')).toBeTruthy();
    expect(document.querySelector('.gear')).toBeNull();
    act(() => engineStore.setState({ snapshot: snap() }));
    expect(document.querySelector('.gear')).toBeTruthy();
  });

  it('takes the start refusal once per mount and resumes the shortcut once', async () => {
    fake.answer('take_start_refusal', 'timeout');
    const view = await mount(<MainView />);
    expect(fake.callsOf('take_start_refusal')).toHaveLength(0);
    act(() => engineStore.setState({ snapshot: snap() }));
    await act(flush);
    act(() => engineStore.setState({ snapshot: snap({ theme: 'light' }) }));
    await act(flush);
    expect(fake.callsOf('take_start_refusal')).toHaveLength(1);
    expect(engineStore.getState().lastError).toBe('unknown');
    expect(fake.callsOf('suspend_toggle_shortcut')).toEqual([{ suspended: false }]);
    view.unmount();
    fake.answer('take_start_refusal', null);
    engineStore.getState().setError('network');
    await mount(<MainView />);
    expect(fake.callsOf('take_start_refusal')).toHaveLength(2);
    expect(engineStore.getState().lastError).toBe('network');
  });

  it.each([
    ['usage', 'usage'],
    ['tryVoice', 'tryVoice'],
    ['menu', 'menu'],
    ['nonsense', 'menu'],
    [null, null],
    ['', null],
  ])('a settings:section answered %j opens %j', async (answer, page) => {
    engineStore.setState({ snapshot: snap() });
    await mount(<MainView />);
    // The first take happens as soon as the subscription stands.
    expect(fake.callsOf('take_settings_section')).toHaveLength(1);
    fake.answer('take_settings_section', answer);
    fake.emit('settings:section');
    await act(flush);
    expect(pageStore.getState().page).toBe(page);
  });

  it('keeps the onboarding mounted but hidden while a settings page is open', async () => {
    fake.answer('onboarding_entry', 'unfinished');
    engineStore.setState({ snapshot: snap({ onboardingDone: false }) });
    await mount(<MainView />);
    const layer = () => document.querySelector('.calque, [hidden]')!;
    const flow = layer().firstElementChild;
    expect(layer().className).toBe('calque');
    act(() => pageStore.getState().open('general'));
    expect(layer().hasAttribute('hidden')).toBe(true);
    expect(layer().className).toBe('');
    expect(layer().firstElementChild).toBe(flow);
    expect(screen.getByRole('heading', { name: 'General' })).toBeTruthy();
  });

  it('shows the loading window while the onboarding entry is unknown, and hides a postponed one without a key', async () => {
    fake.defer('onboarding_entry');
    engineStore.setState({ snapshot: snap({ onboardingDone: false }, { apiKeyPresent: false }) });
    await mount(<MainView />);
    expect(document.querySelector('[aria-busy="true"]')).toBeTruthy();
    fake.resolveNext('onboarding_entry', 'postponed');
    await act(flush);
    expect(document.querySelector('.calque')).toBeNull();
    expect(document.querySelector('.gear')).toBeTruthy();
  });

  it('gives the focus back to the gear when the settings close', async () => {
    engineStore.setState({ snapshot: snap() });
    await mount(<MainView />);
    fireEvent.click(document.querySelector('.gear')!);
    expect(pageStore.getState().page).toBe('menu');
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(document.activeElement).toBe(document.querySelector('.tb .gear'));
  });

  it('marks a window that fills the work area, and unmarks it on unmount', async () => {
    const set = (w: number, h: number) => {
      Object.defineProperty(window, 'innerWidth', { value: w, configurable: true });
      Object.defineProperty(window, 'innerHeight', { value: h, configurable: true });
    };
    Object.defineProperty(screen, 'availWidth', { value: 1920, configurable: true });
    Object.defineProperty(screen, 'availHeight', { value: 1040, configurable: true });
    Object.defineProperty(window.screen, 'availWidth', { value: 1920, configurable: true });
    Object.defineProperty(window.screen, 'availHeight', { value: 1040, configurable: true });
    set(800, 600);
    const view = await mount(<MainView />);
    const filled = () => document.documentElement.classList.contains('win-filled');
    expect(filled()).toBe(false);
    set(1918, 1038);
    fireEvent(window, new Event('resize'));
    expect(filled()).toBe(true);
    view.unmount();
    expect(filled()).toBe(false);
  });
});

describe('settings back', () => {
  it.each([
    ['a section on a narrow window goes to the list', 'general', false, 'menu'],
    ['the list closes', 'menu', false, null],
    ['a section on a wide window closes', 'audio', true, null],
  ] as const)('%s', async (_, page, wide, after) => {
    if (wide) media.set('(min-width: 680px)', true);
    engineStore.setState({ snapshot: snap() });
    pageStore.setState({ page });
    await mount(<MainView />);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(pageStore.getState().page).toBe(after);
  });

  it('leaves an Escape that a dialog took to the dialog', async () => {
    engineStore.setState({ snapshot: snap() });
    pageStore.setState({ page: 'general' });
    const closed = vi.fn();
    await mount(
      <>
        <MainView />
        <Dialog title="Inner" onClose={closed} />
      </>,
    );
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(closed).toHaveBeenCalledOnce();
    expect(pageStore.getState().page).toBe('general');
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(pageStore.getState().page).toBe('menu');
  });
});

describe('TitleBar', () => {
  it('minimizes, closes and opens the bubble, ignoring failures', async () => {
    fake.fail('plugin:window|close', 'nope');
    await mount(<TitleBar variant="main" />);
    for (const name of ['Minimize', 'Close', 'Floating bubble']) fireEvent.click(screen.getByRole('button', { name }));
    await flush();
    expect(fake.calls.map((c) => c.name)).toEqual(['plugin:window|minimize', 'plugin:window|close', 'show_bubble_window']);
  });

  it('marks the bar and its brand as drag regions, not its buttons', async () => {
    await mount(<TitleBar variant="main" />);
    expect(document.querySelector('header.tb')!.hasAttribute('data-drag-region')).toBe(true);
    expect(document.querySelectorAll('img[data-drag-region]')).toHaveLength(3);
    expect(document.querySelectorAll('button[data-drag-region]')).toHaveLength(0);
  });
});

describe('Note', () => {
  it('carries its tone and a dismiss button only when dismissable', () => {
    const dismiss = vi.fn();
    render(
      <>
        <Note>plain</Note>
        <Note tone="err" role="alert" className="x" onDismiss={dismiss}>
          bad
        </Note>
      </>,
    );
    const [plain, bad] = [...document.querySelectorAll('.note')];
    expect([plain.className, plain.getAttribute('role'), plain.querySelector('.dismiss')]).toEqual(['note', 'note', null]);
    expect([bad.className, bad.getAttribute('role')]).toEqual(['note err x', 'alert']);
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(dismiss).toHaveBeenCalledOnce();
  });
});

function PopupWithDialog({ onPopup }: { onPopup: (r: DismissReason) => void }) {
  const [dialog, setDialog] = useState(false);
  const popup = useRef<HTMLDivElement>(null);
  const second = useRef<HTMLButtonElement>(null);
  useWatchDismiss(true, (t) => !!popup.current?.contains(t as Node), onPopup, { windowBlur: true });
  return (
    <div ref={popup}>
      <button onClick={() => setDialog(true)}>open</button>
      {dialog && (
        <Dialog title="Title" onClose={() => setDialog(false)} initialFocus={second}>
          <button>first</button>
          <button ref={second}>second</button>
          <button disabled>off</button>
        </Dialog>
      )}
    </div>
  );
}

describe('Dialog and watchDismiss', () => {
  it('takes the focus, cycles Tab inside and gives the focus back', async () => {
    await mount(<PopupWithDialog onPopup={() => {}} />);
    const opener = screen.getByRole('button', { name: 'open' });
    opener.focus();
    fireEvent.click(opener);
    const dialog = screen.getByRole('dialog', { name: 'Title' });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'second' }));
    const close = screen.getByRole('button', { name: 'Close' });
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(document.activeElement).toBe(close);
    fireEvent.keyDown(close, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'second' }));
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('lets one Escape close only the dialog over a popup', async () => {
    const popup = vi.fn();
    await mount(<PopupWithDialog onPopup={popup} />);
    fireEvent.click(screen.getByRole('button', { name: 'open' }));
    fireEvent.keyDown(screen.getByRole('button', { name: 'second' }), { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(popup).not.toHaveBeenCalled();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(popup).toHaveBeenCalledWith('escape');
  });

  it('closes on a press of the backdrop, not of the dialog', async () => {
    await mount(<PopupWithDialog onPopup={() => {}} />);
    fireEvent.click(screen.getByRole('button', { name: 'open' }));
    fireEvent.mouseDown(screen.getByRole('dialog'));
    expect(screen.queryByRole('dialog')).toBeTruthy();
    fireEvent.mouseDown(document.querySelector('.voile')!);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('reports presses outside, not inside, and the window losing focus', async () => {
    const popup = vi.fn();
    await mount(<PopupWithDialog onPopup={popup} />);
    fireEvent.pointerDown(screen.getByRole('button', { name: 'open' }));
    expect(popup).not.toHaveBeenCalled();
    fireEvent.pointerDown(document.body);
    fireEvent.blur(window);
    expect(popup.mock.calls).toEqual([['outside'], ['windowBlur']]);
  });
});

describe('duration texts', () => {
  it.each([
    [59_999, '0:59'],
    [60_000, '1:00'],
    [3_599_999, '59:59'],
    [3_600_000, '1:00:00'],
    [3_725_000, '1:02:05'],
    [-5, '0:00'],
    [Number.NaN, '0:00'],
  ])('%d ms → %s', (ms, text) => expect(formatElapsed(ms)).toBe(text));

  it('splits and formats seconds per locale', () => {
    expect(splitDuration(3_725_999)).toEqual({ hours: 1, minutes: 2, seconds: 5 });
    expect([formatSeconds(1_500, 'en'), formatSeconds(1_500, 'fr'), formatSeconds(2_000, 'en')]).toEqual(['1.5', '1,5', '2.0']);
  });
});
