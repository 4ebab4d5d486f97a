// What the screens say about translation, from the snapshot alone.
import type { LanguagePair } from '../bridge/commands';
import type { Snapshot } from '../stores/types';

export type Cause =
  | 'noKey' | 'key' | 'verification' | 'billing' | 'quota' | 'budget' | 'settings' | 'internet' | 'service' | 'region' | 'model' | 'language';
export type Connection = 'ok' | 'connecting' | 'slow' | 'network' | 'overloaded' | 'original';
export type Retry = 'internet' | 'google';
export type StartNote = 'listenWaitsForApp' | 'listenUnsupported';
export type Part = 'voice' | 'listen';

export type PartView =
  | { kind: 'absent' }
  | { kind: 'unsupported' }
  | { kind: 'needsApp' }
  | { kind: 'needsLanguages' }
  | { kind: 'off' }
  | { kind: 'impossible'; cause: Cause; on: boolean }
  | { kind: 'live'; connection: Connection; retry: Retry | null };

export type StartView =
  | { kind: 'off'; notes: StartNote[] }
  | { kind: 'live'; connection: Connection; retry: Retry | null; notes: StartNote[] }
  | { kind: 'needsLanguages' }
  | { kind: 'needsApp' }
  | { kind: 'unsupported' }
  | { kind: 'impossible'; cause: Cause; on: boolean };

export interface DirectionRecord {
  connection?: { quality?: string | null; cause?: string | null } | null;
  state?: { name?: string; blockCause?: string | null } | null;
  lastError?: string | null;
  output?: string | null;
  untranslated?: boolean;
}

export interface Assembly {
  voice?: unknown;
  listen?: { app?: unknown } | null;
}

export interface StartFacts {
  translationEnabled: boolean;
  apiKeyPresent: boolean;
  hasLanguages: boolean;
  appCaptureSupported: boolean;
  outbound: DirectionRecord;
  inbound: DirectionRecord;
}

export function startFacts(s: Snapshot): StartFacts {
  const devices = s.devices as { appCaptureSupported?: boolean } | undefined;
  return {
    translationEnabled: s.translationEnabled === true,
    apiKeyPresent: s.apiKeyPresent === true,
    hasLanguages: s.settings?.languages != null,
    appCaptureSupported: devices?.appCaptureSupported === true,
    outbound: (s.outbound ?? {}) as DirectionRecord,
    inbound: (s.inbound ?? {}) as DirectionRecord,
  };
}

export const assemblyOf = (s: Snapshot): Assembly => (s.assembly ?? {}) as Assembly;

const connectionCauses: Record<string, Cause> = {
  no_internet: 'internet',
  service_unreachable: 'service',
  key_missing: 'noKey',
  key_rejected: 'key',
  verification_required: 'verification',
  billing_stopped: 'billing',
  quota: 'quota',
  budget: 'budget',
  region_unsupported: 'region',
  model_unavailable: 'model',
  language_unsupported: 'language',
};

const blockCauses: Record<string, Cause> = {
  keyMissing: 'noKey',
  keyRejected: 'key',
  keyVerification: 'verification',
  billingStopped: 'billing',
  quota: 'quota',
  budget: 'budget',
  configuration: 'settings',
};

/** The cause of a blocked direction; "settings" for an unknown or missing block cause. */
export const blockedCause = (blockCause: string | null | undefined) => own(blockCauses, blockCause) ?? 'settings';

const explained: Record<Cause, string[]> = {
  noKey: ['api_key_missing'],
  key: ['api_key_rejected'],
  verification: ['key_verification_required'],
  billing: ['billing_stopped'],
  quota: ['quota_exceeded'],
  budget: ['budget_reached'],
  settings: ['configuration_rejected'],
  region: ['configuration_rejected'],
  model: ['configuration_rejected'],
  language: ['configuration_rejected'],
  internet: ['network'],
  service: ['network', 'protocol'],
};

const retryCodes: Record<Retry, string> = { internet: 'network', google: 'protocol' };

const connectionOrder: Connection[] = ['ok', 'connecting', 'slow', 'network', 'overloaded', 'original'];

const own = <T>(table: Record<string, T>, key: string | null | undefined): T | undefined =>
  key != null && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;

const inAssembly = (part: Part, a: Assembly) => (part === 'voice' ? a.voice : a.listen) != null;
const hasApp = (a: Assembly) => a.listen?.app != null;

export function partView(part: Part, a: Assembly, f: StartFacts): PartView {
  if (!inAssembly(part, a)) return { kind: 'absent' };
  if (part === 'listen' && !f.appCaptureSupported) return { kind: 'unsupported' };
  if (!f.translationEnabled) {
    if (!f.apiKeyPresent) return { kind: 'impossible', cause: 'noKey', on: false };
    if (!f.hasLanguages) return { kind: 'needsLanguages' };
    if (part === 'listen' && !hasApp(a)) return { kind: 'needsApp' };
    return { kind: 'off' };
  }
  if (part === 'listen' && !hasApp(a)) return { kind: 'needsApp' };
  const d = part === 'voice' ? f.outbound : f.inbound;
  if (d.connection?.quality === 'unavailable') {
    return { kind: 'impossible', cause: own(connectionCauses, d.connection.cause) ?? 'service', on: true };
  }
  if (d.state?.name === 'blocked') return { kind: 'impossible', cause: blockedCause(d.state.blockCause), on: true };
  const weak: Connection | null =
    d.connection?.quality === 'weak' ? (d.connection.cause === 'network' || d.connection.cause === 'overloaded' ? d.connection.cause : 'slow') : null;
  const name = d.state?.name;
  if (name === 'off' || name === 'connecting' || name === 'backoff') {
    const connection = part === 'voice' && d.output === 'original' ? 'original' : (weak ?? 'connecting');
    const retry = name !== 'backoff' ? null : d.lastError === 'network' ? 'internet' : d.lastError === 'protocol' ? 'google' : null;
    return { kind: 'live', connection, retry };
  }
  return { kind: 'live', connection: weak ?? 'ok', retry: null };
}

export function startView(a: Assembly, f: StartFacts): StartView {
  const voice = partView('voice', a, f);
  const listen = partView('listen', a, f);
  const present: PartView[] = [voice, listen].filter((v) => v.kind !== 'absent');
  const impossible = present.find((v) => v.kind === 'impossible');
  if (impossible) return impossible as StartView;
  if (present.some((v) => v.kind === 'needsLanguages')) return { kind: 'needsLanguages' };
  const notes: StartNote[] = [];
  let deciding: PartView[] = present;
  if (listen.kind === 'needsApp' || listen.kind === 'unsupported') {
    if (present.length === 1) {
      if (listen.kind === 'unsupported') return { kind: 'unsupported' };
      return f.translationEnabled ? { kind: 'live', connection: 'connecting', retry: null, notes: [] } : { kind: 'needsApp' };
    }
    notes.push(listen.kind === 'needsApp' ? 'listenWaitsForApp' : 'listenUnsupported');
    deciding = [voice];
  }
  const live = deciding.filter((v): v is Extract<PartView, { kind: 'live' }> => v.kind === 'live');
  if (live.length === 0) return { kind: 'off', notes };
  const connection = live.reduce<Connection>(
    (worst, v) => (connectionOrder.indexOf(v.connection) > connectionOrder.indexOf(worst) ? v.connection : worst),
    'ok',
  );
  return { kind: 'live', connection, retry: live.find((v) => v.retry !== null)?.retry ?? null, notes };
}

export const isDegraded = (c: Connection) => c !== 'ok' && c !== 'connecting';

export function explainsError(view: StartView, code: string | null): boolean {
  if (code === null) return false;
  if (view.kind === 'impossible') return explained[view.cause].includes(code);
  if (view.kind === 'live' && view.retry !== null) return retryCodes[view.retry] === code;
  return false;
}

export interface UntranslatedView {
  ways: { direction: 'outbound' | 'inbound'; language: string }[];
  swapped: LanguagePair | null;
}

export function untranslatedView(s: Snapshot): UntranslatedView | null {
  const pair = s.settings?.languages as LanguagePair | null | undefined;
  if (!s.translationEnabled || !pair || !pair.mine || !pair.theirs || pair.mine === pair.theirs) return null;
  const a = assemblyOf(s);
  const out = (s.outbound ?? {}) as DirectionRecord;
  const inb = (s.inbound ?? {}) as DirectionRecord;
  const ways: UntranslatedView['ways'] = [];
  if (a.voice != null && out.untranslated === true) ways.push({ direction: 'outbound', language: pair.theirs });
  if (a.listen != null && inb.untranslated === true) ways.push({ direction: 'inbound', language: pair.mine });
  if (ways.length === 0) return null;
  const keep = (a.voice != null && out.untranslated !== true) || (a.listen != null && hasApp(a) && inb.untranslated !== true);
  return { ways, swapped: keep ? null : { mine: pair.theirs, theirs: pair.mine } };
}
