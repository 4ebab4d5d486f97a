import { beforeEach, describe, expect, it } from 'vitest';
import * as commands from '../../src/bridge/commands';
import { knownErrorCode } from '../../src/bridge/errors';
import { invoke } from '../../src/bridge/native';
import {
  LevelFrameSynth,
  lateUnlisten,
  levelByte,
  listenEvent,
  subscribeActivity,
  subscribeLevels,
  type ActivityBatch,
  type Direction,
} from '../../src/bridge/subscriptions';
import { pressDrags } from '../../src/shell/drag';
import type { FakeBridge } from '../fakeBridge';
import { aclRefusal, grants } from '../fakeBridge';
import { flush, freshFake } from '../helpers';

let fake: FakeBridge;
beforeEach(() => {
  fake = freshFake();
});

describe('command wrappers', () => {
  it.each([
    ['fit_main', { height: 302 }, () => commands.fitMain(301.2)],
    ['suspend_toggle_shortcut', { suspended: false }, () => commands.suspendToggleShortcut(false)],
    ['set_languages', { languages: { mine: 'fr', theirs: 'en' } }, () => commands.setLanguages({ mine: 'fr', theirs: 'en' })],
    ['set_ui_language', { language: null }, () => commands.setUiLanguage(null)],
    ['set_monthly_cap', { capUsdMicros: 5_000_000 }, () => commands.setMonthlyCap(5_000_000)],
    ['verify_and_store_api_key', { slot: 'paid', key: 'k' }, () => commands.verifyAndStoreApiKey('paid', 'k')],
    ['get_snapshot', {}, () => commands.getSnapshot()],
  ] as const)('%s gets camelCase arguments', async (name, args, call) => {
    await call();
    expect(fake.calls.map((c) => [c.name, c.args])).toEqual([[name, args]]);
  });

  it('cover the 64 commands the pages call and none that no window may call', async () => {
    const dummy = [1, 2, 3];
    for (const wrapper of Object.values(commands)) {
      if (typeof wrapper === 'function' && wrapper !== commands.nextVoiceRequest) await (wrapper as (...a: unknown[]) => Promise<unknown>)(...dummy).catch(() => {});
    }
    const names = new Set(fake.calls.map((c) => c.name));
    const pageCommands = [...grants.main, ...grants.bubble].filter((n) => !n.startsWith('plugin:') && n !== 'open_settings');
    expect([...names].sort()).toEqual([...new Set(pageCommands)].sort());
    expect(names.size).toBe(64);
  });

  it('gives every voice request the page time and a rising number', async () => {
    await commands.setVoice({ kind: 'prebuilt', name: 'Kore' });
    await commands.stopVoicePreview();
    const [a, b] = fake.calls.map((c) => (c.args as { request: { page: number; number: number } }).request);
    expect(b.page).toBe(a.page);
    expect(b.number).toBe(a.number + 1);
  });

  it('rejects with the error value itself', async () => {
    fake.fail('save_recording', 'recording_disk_full');
    await expect(commands.saveRecording()).rejects.toBe('recording_disk_full');
    fake.label = 'bubble';
    await expect(commands.fitMain(10)).rejects.toBe(aclRefusal('fit_main'));
  });

  it('rounds the bubble size up', async () => {
    fake.label = 'bubble';
    await commands.fitBubble(99.01, 40, 6);
    expect(fake.callsOf('fit_bubble')).toEqual([{ width: 100, height: 40, lift: 6 }]);
  });

  it('fails cleanly without a shell', async () => {
    delete window.__quorel;
    await expect(invoke('get_snapshot')).rejects.toBe('bridge_missing');
  });
});

describe('fake shell grants', () => {
  it.each([
    ['bubble', 'fit_main', false],
    ['bubble', 'app_icon', false],
    ['bubble', 'plugin:window|close', false],
    ['bubble', 'plugin:window|start_dragging', true],
    ['bubble', 'plugin:event|listen', true],
    ['bubble', 'set_mode', true],
    ['main', 'bubble_room', false],
    ['main', 'fit_bubble', false],
    ['main', 'open_settings', true],
    ['main', 'plugin:window|minimize', true],
    ['main', 'set_currency', false],
    ['bubble', 'toggle_translation', false],
    ['main', 'set_pill_visible', false],
    ['main', 'set_hear_own_translation', false],
    ['main', 'get_snapshto', false],
  ] as const)('%s calling %s: allowed %s', async (label, name, allowed) => {
    fake.label = label;
    const outcome = await fake.bridge.invoke(name, {}).then(
      () => 'ran',
      (e) => e,
    );
    expect(outcome).toBe(allowed ? 'ran' : aclRefusal(name));
  });
});

describe('knownErrorCode', () => {
  it.each([
    ['recording_disk_full', 'recording_disk_full'],
    ['favorites_full', 'favorites_full'],
    ['unknown', 'unknown'],
    ['timeout', 'unknown'],
    [42, 'unknown'],
    [null, 'unknown'],
    [{ code: 'network' }, 'unknown'],
    [aclRefusal('toggle_translation'), 'unknown'],
  ])('%j → %s', (value, code) => expect(knownErrorCode(value)).toBe(code));
});

describe('lateUnlisten', () => {
  it('ends a subscription that answers after its owner stopped', async () => {
    fake.defer('plugin:event|listen');
    const stop = listenEvent('engine:event', () => {});
    stop();
    fake.resolveNext('plugin:event|listen');
    await flush();
    expect(fake.listenerCount('engine:event')).toBe(0);
  });

  it('holds a standing subscription until stopped, and stops once', async () => {
    const seen: unknown[] = [];
    const stop = listenEvent('engine:event', (p) => seen.push(p));
    await flush();
    fake.emit('engine:event', 1);
    stop();
    stop();
    fake.emit('engine:event', 2);
    await flush();
    expect(seen).toEqual([1]);
    expect(fake.callsOf('plugin:event|unlisten')).toHaveLength(1);
  });

  it('ignores a failed subscription and tells only a live owner', async () => {
    fake.fail('plugin:event|listen', 'boom');
    const failures: unknown[] = [];
    lateUnlisten(() => window.__quorel!.listen('x', () => {}), { onFailure: (e) => failures.push(e) });
    const stop = lateUnlisten(() => window.__quorel!.listen('x', () => {}), { onFailure: (e) => failures.push(e) });
    stop();
    await flush();
    expect(failures).toEqual(['boom']);
  });
});

describe('subscribeLevels', () => {
  it('tells the native side only at the first subscriber and after the last', async () => {
    const subscribed = () => fake.callsOf('set_levels_subscribed').map((a) => (a as { subscribed: boolean }).subscribed);
    const a = subscribeLevels(() => {});
    const b = subscribeLevels(() => {});
    await flush();
    a();
    a();
    await flush();
    expect(subscribed()).toEqual([true]);
    b();
    await flush();
    expect(subscribed()).toEqual([true, false]);
    const c = subscribeLevels(() => {});
    c();
    await flush();
    expect(subscribed()).toEqual([true, false, true, false]);
  });
});

describe('levelByte', () => {
  it.each([
    [1, 255],
    [2, 255],
    [0.5, 229],
    [0.1, 170],
    [0.001, 0],
    [0.0005, 0],
    [0, 0],
    [-1, 0],
    [null, 0],
    [Number.NaN, 0],
  ])('peak %s → %d', (peak, byte) => expect(levelByte(peak)).toBe(byte));
});

describe('LevelFrameSynth', () => {
  const levels = { outbound: { inputPeak: 1, outputPeak: null }, inbound: { inputPeak: null, outputPeak: 0.1 } };

  it('covers 20 ms slots without overlap or hole when levels come every 30 ms', () => {
    const synth = new LevelFrameSynth();
    let next: number | null = null;
    for (let t = 10_000; t < 11_000; t += 30) {
      const { firstSeq, captured } = synth.frame(levels, t).outbound;
      if (next !== null) expect(firstSeq).toBe(next);
      expect([1, 2]).toContain(captured.length);
      next = firstSeq + captured.length;
    }
  });

  it('covers only the last three slots after a pause, and starts over when time goes back', () => {
    const synth = new LevelFrameSynth();
    synth.frame(levels, 20_000);
    const late = synth.frame(levels, 21_000);
    expect(late.outbound.firstSeq).toBe(1048);
    expect(late.outbound.captured).toHaveLength(3);
    const back = synth.frame(levels, 5_000);
    expect([back.outbound.firstSeq, back.outbound.captured.length]).toEqual([250, 1]);
  });

  it('fills each direction from its own peaks', () => {
    const { outbound, inbound } = new LevelFrameSynth().frame(levels, 0);
    expect(outbound).toEqual({ firstSeq: 0, captured: [255], sent: [255], played: [0], gap: [false] });
    expect(inbound).toEqual({ firstSeq: 0, captured: [0], sent: [0], played: [170], gap: [false] });
  });
});

describe('subscribeActivity', () => {
  it('makes up batches only for directions without an envelope, and stops once', async () => {
    let now = 1000;
    const got: [Direction, ActivityBatch, boolean][] = [];
    const stop = subscribeActivity((d, b, first) => got.push([d, b, first]), () => now);
    await flush();
    const levels = { outbound: { inputPeak: 1, outputPeak: 1 }, inbound: { inputPeak: 1, outputPeak: 1 } };
    fake.emit('engine:levels', levels);
    const real = { firstSeq: 7, captured: [1], sent: [1], played: [1], gap: [true] };
    fake.emit('engine:envelope', { direction: 'outbound', batch: real });
    fake.emit('engine:envelope', { direction: 'outbound', batch: real });
    now += 20;
    fake.emit('engine:levels', levels);
    expect(got.map(([d, b, first]) => [d, b === real ? 'real' : 'made', first])).toEqual([
      ['outbound', 'made', false],
      ['inbound', 'made', false],
      ['outbound', 'real', true],
      ['outbound', 'real', false],
      ['inbound', 'made', false],
    ]);
    stop();
    stop();
    fake.emit('engine:levels', levels);
    await flush();
    expect(got).toHaveLength(5);
    expect(fake.callsOf('set_levels_subscribed')).toEqual([{ subscribed: true }, { subscribed: false }]);
  });
});

describe('drag regions', () => {
  it('drag from a region or a plain element in it, never from a control', () => {
    document.body.innerHTML = `
      <header data-drag-region><span id="icon"></span><button id="b"><span id="in-button"></span></button>
        <div><img id="img" data-drag-region></div></header><p id="outside"></p>`;
    const el = (id: string) => document.getElementById(id);
    expect(pressDrags(el('icon'))).toBe(true);
    expect(pressDrags(el('img'))).toBe(true);
    expect(pressDrags(el('b'))).toBe(false);
    expect(pressDrags(el('in-button'))).toBe(false);
    expect(pressDrags(el('outside'))).toBe(false);
  });
});
