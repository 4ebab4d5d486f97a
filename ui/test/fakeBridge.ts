// A stand-in for the shell's window.__quorel: records calls, answers by script, emits events and
// applies the window grants, refusing with the shell's own text. The same source runs in jsdom and,
// bundled, as a Chromium init script.
import type { NativeChannel, QuorelBridge, Unlisten } from '../src/bridge/native';

export type Label = 'main' | 'bubble';

const both = [
  'get_snapshot', 'language_catalog', 'set_call_scope', 'set_favorite_languages', 'set_languages', 'set_levels_subscribed',
  'set_mode', 'set_translation_enabled', 'show_main_window', 'plugin:event|listen', 'plugin:event|unlisten',
  'plugin:window|start_dragging',
];
const bubbleOnly = ['bubble_room', 'fit_bubble'];
const mainOnly = [
  'app_icon', 'cable_setup_status', 'clear_api_key', 'discard_recording', 'dismiss_usage_reset', 'finish_try_voice', 'fit_main',
  'install_cable', 'install_update', 'leave_try_voice', 'onboarding_entry', 'open_api_key_page', 'open_cable_page',
  'open_recording_folder', 'open_settings', 'play_voice_preview', 'postpone_onboarding', 'postpone_update', 'save_recording',
  'select_api_key', 'select_call_app', 'select_headphones', 'select_listen_app', 'select_microphone', 'set_bubble_style',
  'set_check_updates', 'set_close_action', 'set_consent_accepted', 'set_daily_cap', 'set_favorite_voices', 'set_monthly_cap',
  'set_notify_spending', 'set_onboarding_done', 'set_original_volume', 'set_speak_echo_guard', 'set_speak_output',
  'set_speak_playback', 'set_speaker_mode', 'set_start_mode', 'set_stop_at_cap', 'set_theme', 'set_toggle_shortcut',
  'set_translation_volume', 'set_ui_language', 'set_voice', 'show_bubble_window', 'stop_voice_preview',
  'suspend_toggle_shortcut', 'take_settings_section', 'take_start_refusal', 'toggle_shortcut_problem', 'update_status',
  'verify_and_store_api_key', 'voice_list', 'plugin:window|close', 'plugin:window|minimize',
];

export const grants: Record<Label, ReadonlySet<string>> = {
  main: new Set([...both, ...mainOnly]),
  bubble: new Set([...both, ...bubbleOnly]),
};

export const aclRefusal = (name: string) => `Command ${name} not allowed by ACL`;

export interface FakeCall {
  name: string;
  args: unknown;
  refused: boolean;
}

type Step = { value: unknown } | { error: unknown } | 'deferred' | 'never';

interface Pending {
  name: string;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

export interface FakeSetup {
  label?: Label;
  answers?: Record<string, unknown>;
  failures?: Record<string, unknown>;
  /** Commands whose calls never answer (a check or an install shown while it runs). */
  never?: string[];
}

export class FakeBridge {
  readonly calls: FakeCall[] = [];
  private readonly standing = new Map<string, Step>();
  private readonly once = new Map<string, Step[]>();
  private readonly pending: Pending[] = [];
  private readonly handlers = new Map<string, Set<(payload: unknown) => void>>();
  private readonly channels = new Map<number, (message: unknown) => void>();
  private nextChannel = 1;

  constructor(public label: Label = 'main', setup: FakeSetup = {}) {
    for (const [name, value] of Object.entries(setup.answers ?? {})) this.answer(name, value);
    for (const [name, error] of Object.entries(setup.failures ?? {})) this.fail(name, error);
    for (const name of setup.never ?? []) this.never(name);
  }

  /** Every later call of the command answers this value. */
  answer(name: string, value: unknown): void {
    this.standing.set(name, { value });
  }
  fail(name: string, error: unknown): void {
    this.standing.set(name, { error });
  }
  /** Calls stay open until resolveNext or rejectNext. */
  defer(name: string): void {
    this.standing.set(name, 'deferred');
  }
  never(name: string): void {
    this.standing.set(name, 'never');
  }
  /** The next call only, before the standing script. */
  answerOnce(name: string, step: Step): void {
    const list = this.once.get(name) ?? [];
    list.push(step);
    this.once.set(name, list);
  }

  resolveNext(name: string, value?: unknown): void {
    this.takePending(name).resolve(value);
  }
  rejectNext(name: string, error: unknown): void {
    this.takePending(name).reject(error);
  }
  /** Answers the newest open call first, for answers that cross. */
  resolveLast(name: string, value?: unknown): void {
    this.takePending(name, true).resolve(value);
  }
  pendingCount(name: string): number {
    return this.pending.filter((p) => p.name === name).length;
  }

  emit(event: string, payload?: unknown): void {
    for (const h of [...(this.handlers.get(event) ?? [])]) h(payload);
  }
  listenerCount(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }
  send(channel: number, message: unknown): void {
    this.channels.get(channel)?.(message);
  }
  channelCount(): number {
    return this.channels.size;
  }

  callsOf(name: string): unknown[] {
    return this.calls.filter((c) => c.name === name && !c.refused).map((c) => c.args);
  }
  refused(): string[] {
    return this.calls.filter((c) => c.refused).map((c) => c.name);
  }
  clearCalls(): void {
    this.calls.length = 0;
  }

  private takePending(name: string, newest = false): Pending {
    const at = newest ? this.pending.findLastIndex((p) => p.name === name) : this.pending.findIndex((p) => p.name === name);
    if (at < 0) throw new Error(`no pending call of ${name}`);
    return this.pending.splice(at, 1)[0];
  }

  private call(name: string, args: unknown): Promise<unknown> {
    const refused = !grants[this.label].has(name);
    this.calls.push({ name, args, refused });
    if (refused) return Promise.reject(aclRefusal(name));
    const step = this.once.get(name)?.shift() ?? this.standing.get(name) ?? { value: null };
    if (step === 'never') return new Promise(() => {});
    if (step === 'deferred') return new Promise((resolve, reject) => this.pending.push({ name, resolve, reject }));
    return 'error' in step ? Promise.reject(step.error) : Promise.resolve(structuredClone(step.value));
  }

  readonly bridge: QuorelBridge = {
    invoke: (name, args) => this.call(name, args ?? {}),
    listen: (event, handler) =>
      this.call('plugin:event|listen', { event }).then((): Unlisten => {
        const set = this.handlers.get(event) ?? new Set();
        this.handlers.set(event, set);
        // One registration per listen, even when the same function listens twice.
        const h = (p: unknown) => handler(p);
        set.add(h);
        return () => {
          set.delete(h);
          void this.call('plugin:event|unlisten', { event }).catch(() => {});
        };
      }),
    channel: (onMessage): NativeChannel => {
      const id = this.nextChannel++;
      this.channels.set(id, onMessage);
      return { id, close: () => this.channels.delete(id) };
    },
    window: {
      minimize: () => this.call('plugin:window|minimize', {}).then(() => {}),
      close: () => this.call('plugin:window|close', {}).then(() => {}),
      startDragging: () => this.call('plugin:window|start_dragging', {}).then(() => {}),
    },
  };
}

declare global {
  interface Window {
    __fake?: FakeBridge;
    __fakeSetup?: FakeSetup;
  }
}

export function installFakeBridge(win: Window = window, setup: FakeSetup = win.__fakeSetup ?? {}): FakeBridge {
  const label = setup.label ?? (new URLSearchParams(win.location.search).get('view') === 'bubble' ? 'bubble' : 'main');
  const fake = new FakeBridge(label, setup);
  win.__quorel = fake.bridge;
  win.__fake = fake;
  return fake;
}
