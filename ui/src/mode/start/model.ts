// What the start block derives from the snapshot, the shown error and the pending mode.
import type { Mode } from '../../bridge/commands';
import { assemblyOf, startFacts, startView, type Cause, type StartView } from '../../status/view';
import type { Snapshot } from '../../stores/types';

export type StartHintKind = 'listen' | 'speak' | 'speakFile' | 'call' | 'callMine' | 'callOther';
export type AppPickNeed = 'call' | 'listen' | null;

export interface AppEntry {
  id: string;
  displayName: string;
  isBrowser: boolean;
  silent: boolean;
}

export interface StartInputs {
  view: StartView;
  on: boolean;
  busyIn: string | null;
  syncing: boolean;
  sameLanguage: boolean;
  cableMissing: boolean;
  attention: boolean;
  appPickNeed: AppPickNeed;
  recordingWaits: boolean;
  saving: boolean;
  hintKind: StartHintKind;
  delayMs: number | null;
}

interface Settings {
  languages?: { mine?: string | null; theirs?: string | null } | null;
  callScope?: string;
  speakOutput?: { kind?: string } | null;
  callApp?: string | null;
  listenApp?: string | null;
}
interface Devices {
  appCaptureSupported?: boolean;
  apps?: { id: string; displayName: string; isBrowser?: boolean }[];
  virtualMic?: { status?: string } | null;
}
interface Latency {
  medianLatencyMs?: number | null;
  lastLatencyMs?: number | null;
}

const deviceErrors = new Set(['device_not_found', 'device_lost', 'device_unavailable', 'virtual_mic_missing']);
const settingsOf = (s: Snapshot) => (s.settings ?? {}) as Settings;
const devicesOf = (s: Snapshot) => (s.devices ?? {}) as Devices;

export function startHintKind(s: Snapshot): StartHintKind {
  if (s.mode === 'listen') return 'listen';
  if (s.mode === 'speak') return settingsOf(s).speakOutput?.kind === 'file' ? 'speakFile' : 'speak';
  const scope = settingsOf(s).callScope;
  return scope === 'mine' ? 'callMine' : scope === 'other' ? 'callOther' : 'call';
}

/** The median delay of the direction that carries the user's voice, else of the one heard. */
export function delayOf(s: Snapshot): number | null {
  const d = (assemblyOf(s).voice != null ? s.outbound : s.inbound) as Latency | undefined;
  return d?.medianLatencyMs ?? d?.lastLatencyMs ?? null;
}

export function appPickNeed(s: Snapshot): AppPickNeed {
  if (assemblyOf(s).listen == null || devicesOf(s).appCaptureSupported !== true) return null;
  return s.mode === 'call' ? 'call' : s.mode === 'listen' ? 'listen' : null;
}

export function startInputs(s: Snapshot, shownError: string | null, pendingMode: Mode | null): StartInputs {
  const on = s.translationEnabled === true;
  const pending = pendingMode !== null && pendingMode !== s.mode;
  const pair = settingsOf(s).languages;
  const voice = assemblyOf(s).voice as { output?: { kind?: string } } | null | undefined;
  const cableMissing = !pending && voice?.output?.kind === 'cable' && devicesOf(s).virtualMic?.status !== 'ready';
  return {
    view: startView(assemblyOf(s), startFacts(s)),
    on,
    busyIn: on && pending ? s.mode : null,
    syncing: !on && pending,
    sameLanguage: pair != null && pair.mine != null && pair.mine === pair.theirs,
    cableMissing,
    attention: cableMissing || (shownError !== null && deviceErrors.has(shownError)),
    appPickNeed: appPickNeed(s),
    recordingWaits: s.mode === 'speak' && settingsOf(s).speakOutput?.kind === 'file' && s.recording?.state === 'ready',
    saving: s.recording?.saving === true,
    hintKind: startHintKind(s),
    delayMs: delayOf(s),
  };
}

export type CauseAction = { kind: 'settings'; section: 'key' | 'usage' } | { kind: 'retry' } | { kind: 'languages' } | null;

export const causeCards: Record<Cause, { icon: 'key' | 'chart' | 'globe' | 'refresh'; action: CauseAction }> = {
  noKey: { icon: 'key', action: { kind: 'settings', section: 'key' } },
  key: { icon: 'key', action: { kind: 'settings', section: 'key' } },
  verification: { icon: 'key', action: { kind: 'retry' } },
  billing: { icon: 'chart', action: { kind: 'retry' } },
  quota: { icon: 'chart', action: { kind: 'settings', section: 'usage' } },
  budget: { icon: 'chart', action: { kind: 'settings', section: 'usage' } },
  settings: { icon: 'globe', action: { kind: 'languages' } },
  internet: { icon: 'refresh', action: { kind: 'retry' } },
  service: { icon: 'refresh', action: { kind: 'retry' } },
  region: { icon: 'globe', action: null },
  model: { icon: 'refresh', action: { kind: 'retry' } },
  language: { icon: 'globe', action: { kind: 'languages' } },
};

/** A readable name from an application id: a Windows or Linux path gives its file name without the extension. */
export function appNameFromId(id: string): string {
  const trimmed = id.trim();
  const bare = trimmed.replace(/[\\/]+$/, '');
  let name = bare.slice(Math.max(bare.lastIndexOf('/'), bare.lastIndexOf('\\')) + 1);
  const dot = name.lastIndexOf('.');
  if (dot > 0) name = name.slice(0, dot);
  if (name !== '') return name;
  return trimmed !== '' ? trimmed : id;
}

/** The snapshot's applications, with the remembered one first when it plays nothing now. */
export function pickerEntries(s: Snapshot, need: 'call' | 'listen'): AppEntry[] {
  const apps = (devicesOf(s).apps ?? []).map((a) => ({ id: a.id, displayName: a.displayName, isBrowser: a.isBrowser === true, silent: false }));
  const current = currentChoice(s, need);
  if (current === null || apps.some((a) => a.id === current)) return apps;
  return [{ id: current, displayName: appNameFromId(current), isBrowser: false, silent: true }, ...apps];
}

export function currentChoice(s: Snapshot, need: 'call' | 'listen'): string | null {
  const settings = settingsOf(s);
  return (need === 'call' ? settings.callApp : settings.listenApp) ?? null;
}

/** Only a PNG data URL is shown as an application's icon. */
export const ownIcon = (answer: unknown): answer is string => typeof answer === 'string' && answer.startsWith('data:image/png;base64,');
