import { beforeEach, describe, expect, it } from 'vitest';
import { createEngineStore, effectiveError, type EngineState } from '../../src/stores/engine';
import type { Snapshot } from '../../src/stores/types';
import type { FakeBridge } from '../fakeBridge';
import { flush, freshFake } from '../helpers';

type Over = { [K in keyof Snapshot]?: Snapshot[K] };
const snap = (over: Over = {}): Snapshot => ({
  translationEnabled: false,
  translationElapsedMs: 0,
  mode: 'call',
  settings: { theme: 'dark', uiLanguage: null, microphone: 'mic-1', headphones: null, speakOutput: 'device' },
  outbound: { lastError: null, untranslated: false },
  inbound: { lastError: null, appMissing: false, untranslated: false },
  recording: { state: 'empty', saving: false },
  assembly: { voice: 'Kore' },
  ...over,
});

let fake: FakeBridge;
beforeEach(() => {
  fake = freshFake({ answers: { get_snapshot: snap() } });
});

async function connected(start: Snapshot = snap()) {
  fake.answer('get_snapshot', start);
  const store = createEngineStore();
  const disconnect = store.getState().connect();
  await flush();
  fake.clearCalls();
  return { store, disconnect, reads: () => fake.callsOf('get_snapshot').length };
}

describe('EngineStore connect', () => {
  it('reads the snapshot only after the subscription answered, or failed', async () => {
    fake.defer('plugin:event|listen');
    const store = createEngineStore();
    store.getState().connect();
    await flush();
    expect(fake.callsOf('get_snapshot')).toHaveLength(0);
    fake.resolveNext('plugin:event|listen');
    await flush();
    expect(store.getState().snapshot).toEqual(snap());

    fake.fail('plugin:event|listen', 'no');
    const other = createEngineStore();
    other.getState().connect();
    await flush();
    expect(other.getState().snapshot).toEqual(snap());
  });

  it('reads nothing when disconnected before the subscription answered', async () => {
    fake.defer('plugin:event|listen');
    const store = createEngineStore();
    const disconnect = store.getState().connect();
    disconnect();
    fake.resolveNext('plugin:event|listen');
    await flush();
    expect(fake.callsOf('get_snapshot')).toHaveLength(0);
    expect(fake.listenerCount('engine:event')).toBe(0);
  });
});

describe('EngineStore reads', () => {
  it('reads once per turn of events, after the last of them', async () => {
    const { reads } = await connected();
    for (let i = 0; i < 10; i++) fake.emit('engine:event', { type: 'usageChanged' });
    expect(reads()).toBe(0);
    // Sent in a microtask of the same turn, not in a later one.
    await Promise.resolve();
    expect(reads()).toBe(1);
    await flush();
    expect(reads()).toBe(1);
    fake.emit('engine:event', { type: 'usageChanged' });
    await flush();
    fake.emit('engine:event', { type: 'usageChanged' });
    await flush();
    expect(reads()).toBe(3);
  });

  it('drops an older answer that arrives after a newer one, and ignores failures', async () => {
    const { store } = await connected();
    fake.defer('get_snapshot');
    for (let i = 0; i < 3; i++) {
      fake.emit('engine:event', { type: 'x' });
      await flush();
    }
    fake.rejectNext('get_snapshot', 'internal');
    fake.resolveLast('get_snapshot', snap({ mode: 'speak' }));
    await flush();
    fake.resolveNext('get_snapshot', snap({ mode: 'listen' }));
    await flush();
    expect(store.getState().snapshot?.mode).toBe('speak');
  });

  it('never lowers the elapsed time while translation stays on, but a new run starts low', async () => {
    const { store } = await connected(snap({ translationEnabled: true, translationElapsedMs: 50_000 }));
    const elapsed = () => store.getState().snapshot?.translationElapsedMs;
    fake.answer('get_snapshot', snap({ translationEnabled: true, translationElapsedMs: 49_000 }));
    fake.emit('engine:event', { type: 'x' });
    await flush();
    expect(elapsed()).toBe(50_000);
    fake.emit('engine:event', { type: 'translationElapsed', data: 40_000 });
    expect(elapsed()).toBe(50_000);
    fake.emit('engine:event', { type: 'translationElapsed', data: 51_000 });
    expect(elapsed()).toBe(51_000);

    fake.defer('get_snapshot');
    fake.emit('engine:event', { type: 'translationEnabledChanged', data: true });
    fake.emit('engine:event', { type: 'translationElapsed', data: 1_000 });
    expect(elapsed()).toBe(1_000);
    await flush();
    fake.resolveNext('get_snapshot', snap({ translationEnabled: true, translationElapsedMs: 500 }));
    await flush();
    expect(elapsed()).toBe(500);
  });

  it('applies recordingChanged in place without a read', async () => {
    const { store, reads } = await connected();
    fake.emit('engine:event', { type: 'recordingChanged', data: { state: 'recording', saving: false } });
    await flush();
    expect(store.getState().snapshot?.recording).toEqual({ state: 'recording', saving: false });
    expect(reads()).toBe(0);
  });
});

type Row = {
  name: string;
  before: Snapshot;
  lastError?: string | null;
  event: { type: string; data?: unknown };
  after: string | null;
  reread?: boolean;
};
const live = snap({ translationEnabled: true });

describe('EngineStore events', () => {
  const rows: Row[] = [
    { name: 'error is shown', before: snap(), event: { type: 'error', data: { code: 'device_lost' } }, after: 'device_lost' },
    { name: 'a later error replaces', before: snap(), lastError: 'network', event: { type: 'error', data: { code: 'protocol' } }, after: 'protocol' },
    { name: 'app_not_found is never kept', before: snap(), lastError: 'network', event: { type: 'error', data: { code: 'app_not_found' } }, after: 'network' },
    { name: 'usage_invalid is never kept', before: snap(), event: { type: 'error', data: { code: 'usage_invalid' } }, after: null },
    { name: 'turning on clears budget_reached', before: snap(), lastError: 'budget_reached', event: { type: 'translationEnabledChanged', data: true }, after: null },
    { name: 'turning on clears idle_stopped', before: snap(), lastError: 'idle_stopped', event: { type: 'translationEnabledChanged', data: true }, after: null },
    { name: 'turning off keeps idle_stopped', before: live, lastError: 'idle_stopped', event: { type: 'translationEnabledChanged', data: false }, after: 'idle_stopped' },
    { name: 'turning on keeps other errors', before: snap(), lastError: 'network', event: { type: 'translationEnabledChanged', data: true }, after: 'network' },
    { name: 'a stored key clears a key error', before: snap(), lastError: 'api_key_rejected', event: { type: 'apiKeyPresenceChanged', data: true }, after: null },
    { name: 'a removed key does not', before: snap(), lastError: 'api_key_rejected', event: { type: 'apiKeyPresenceChanged', data: false }, after: 'api_key_rejected' },
    { name: 'another key in use clears a key error', before: snap(), lastError: 'quota_exceeded', event: { type: 'keyInUseChanged', data: 'paid' }, after: null },
    { name: 'another key in use keeps a device error', before: snap(), lastError: 'device_lost', event: { type: 'keyInUseChanged', data: 'paid' }, after: 'device_lost' },
    {
      name: 'a new microphone clears a device error while off',
      before: snap(),
      lastError: 'device_not_found',
      event: { type: 'settingsChanged', data: { ...snap().settings, microphone: 'mic-2' } },
      after: null,
    },
    {
      name: 'unchanged devices keep it',
      before: snap(),
      lastError: 'device_not_found',
      event: { type: 'settingsChanged', data: { ...snap().settings, theme: 'light' } },
      after: 'device_not_found',
    },
    {
      name: 'virtual_mic_missing stays',
      before: snap(),
      lastError: 'virtual_mic_missing',
      event: { type: 'settingsChanged', data: { ...snap().settings, microphone: 'mic-2' } },
      after: 'virtual_mic_missing',
    },
    {
      name: 'a new microphone keeps it while on',
      before: live,
      lastError: 'device_not_found',
      event: { type: 'settingsChanged', data: { ...snap().settings, microphone: 'mic-2' } },
      after: 'device_not_found',
    },
    {
      name: 'a new microphone keeps it in the voice trial',
      before: snap({ mode: 'tryVoice' }),
      lastError: 'device_not_found',
      event: { type: 'settingsChanged', data: { ...snap().settings, headphones: 'hp' } },
      after: 'device_not_found',
    },
    {
      name: 'outbound streaming clears',
      before: live,
      lastError: 'network',
      event: { type: 'stateChanged', data: { direction: 'outbound', state: { name: 'streaming' } } },
      after: null,
    },
    {
      name: 'inbound streaming in call mode with a voice keeps',
      before: live,
      lastError: 'network',
      event: { type: 'stateChanged', data: { direction: 'inbound', state: { name: 'streaming' } } },
      after: 'network',
    },
    {
      name: 'inbound streaming in listen mode clears',
      before: snap({ translationEnabled: true, mode: 'listen' }),
      lastError: 'network',
      event: { type: 'stateChanged', data: { direction: 'inbound', state: { name: 'streaming' } } },
      after: null,
    },
    {
      name: 'inbound streaming without a voice clears',
      before: snap({ translationEnabled: true, assembly: { voice: null } }),
      lastError: 'network',
      event: { type: 'stateChanged', data: { direction: 'inbound', state: { name: 'streaming' } } },
      after: null,
    },
    {
      name: 'streaming keeps a device error a direction still shows',
      before: snap({ translationEnabled: true, inbound: { lastError: 'device_lost' } }),
      lastError: 'device_lost',
      event: { type: 'stateChanged', data: { direction: 'outbound', state: { name: 'streaming' } } },
      after: 'device_lost',
    },
    {
      name: 'connecting keeps',
      before: live,
      lastError: 'network',
      event: { type: 'stateChanged', data: { direction: 'outbound', state: { name: 'connecting' } } },
      after: 'network',
    },
    { name: 'a mode change clears', before: snap(), lastError: 'device_lost', event: { type: 'modeChanged', data: 'listen' }, after: null },
    { name: 'elapsed time is not a re-read', before: live, lastError: 'network', event: { type: 'translationElapsed', data: 5 }, after: 'network', reread: false },
    { name: 'an unknown event only re-reads', before: snap(), lastError: 'network', event: { type: 'somethingNew' }, after: 'network' },
  ];

  it.each(rows)('$name', async ({ before, lastError = null, event, after, reread = true }) => {
    const { store, reads } = await connected(before);
    store.setState({ lastError });
    fake.emit('engine:event', event);
    expect(store.getState().lastError).toBe(after);
    await flush();
    expect(reads()).toBe(reread ? 1 : 0);
  });

  it('drops a device error once no direction shows it', async () => {
    const { store } = await connected(snap({ inbound: { lastError: 'device_lost' } }));
    fake.emit('engine:event', { type: 'error', data: { code: 'device_lost' } });
    await flush();
    expect(store.getState().lastError).toBe('device_lost');
    fake.answer('get_snapshot', snap());
    fake.emit('engine:event', { type: 'x' });
    await flush();
    expect(store.getState().lastError).toBeNull();
  });
});

describe('effectiveError and dismissal', () => {
  const missing = (over: Over = {}) => snap({ translationEnabled: true, inbound: { appMissing: true }, ...over });
  const shown = (s: EngineState) => effectiveError(s);

  it('derives app_not_found and hides it until the app is found and lost again', async () => {
    const { store } = await connected(missing());
    expect(shown(store.getState())).toBe('app_not_found');
    store.getState().setError(null);
    expect(shown(store.getState())).toBeNull();
    fake.answer('get_snapshot', missing());
    fake.emit('engine:event', { type: 'x' });
    await flush();
    expect(shown(store.getState())).toBeNull();
    fake.answer('get_snapshot', snap({ translationEnabled: true }));
    fake.emit('engine:event', { type: 'x' });
    await flush();
    fake.answer('get_snapshot', missing());
    fake.emit('engine:event', { type: 'x' });
    await flush();
    expect(shown(store.getState())).toBe('app_not_found');
  });

  it.each([
    ['translationEnabledChanged', true],
    ['modeChanged', 'listen'],
  ])('a dismissed app_not_found shows again after %s', async (type, data) => {
    const { store } = await connected(missing());
    store.getState().setError(null);
    fake.emit('engine:event', { type, data });
    expect(shown(store.getState())).toBe('app_not_found');
  });

  it('setError shows a code and null dismisses it; the kept error wins over the derived one', async () => {
    const { store } = await connected(missing());
    store.getState().setError('network');
    expect(shown(store.getState())).toBe('network');
    store.getState().setError(null);
    expect(store.getState().lastError).toBeNull();
    expect(store.getState().appMissingDismissed).toBe(false);
    expect(shown(store.getState())).toBe('app_not_found');
  });

  it('keeps the untranslated dismissal only while something stays untranslated', async () => {
    const { store } = await connected(snap({ outbound: { untranslated: true } }));
    store.getState().dismissUntranslated();
    fake.emit('engine:event', { type: 'x' });
    await flush();
    expect(store.getState().untranslatedDismissed).toBe(true);
    fake.answer('get_snapshot', snap());
    fake.emit('engine:event', { type: 'x' });
    await flush();
    expect(store.getState().untranslatedDismissed).toBe(false);
  });
});
