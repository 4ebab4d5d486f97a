// What the bubble says, from the snapshot and the shown error.
import type { CallScope, Mode } from '../../bridge/commands';
import type { Direction } from '../../bridge/subscriptions';
import { translator } from '../../i18n';
import { plainName } from '../../languages/names';
import type { LanguagePair } from '../../languages/catalog';
import { assemblyOf, explainsError, untranslatedView, type Cause, type StartNote, type StartView } from '../../status/view';
import type { Snapshot } from '../../stores/types';

export const deviceErrors = new Set(['device_not_found', 'device_lost', 'device_unavailable', 'virtual_mic_missing']);

export type Notice = { error: string } | { note: StartNote };
export type BlockReason = 'languages' | 'app' | 'unsupported' | 'recording' | 'impossible';
export type BubbleStatus =
  | { kind: 'off' }
  | { kind: 'live' }
  | { kind: 'connecting' }
  | { kind: 'weak'; cause: 'slow' | 'network' | 'overloaded' | 'original' }
  | { kind: 'untranslated'; way: { direction: Direction; language: string } }
  | { kind: 'notice'; notice: Notice; severe: boolean }
  | { kind: 'blocked'; reason: BlockReason; cause?: Cause };
export type Tone = 'actif' | 'erreur' | 'faible' | null;

const isDevice = (code: string | null | undefined): code is string => typeof code === 'string' && deviceErrors.has(code);

export function bubbleNotice(s: Snapshot, view: StartView, shown: string | null): Notice | null {
  const a = assemblyOf(s);
  if (!s.translationEnabled) {
    if (isDevice(shown)) return { error: shown };
  } else {
    if (a.voice != null && isDevice(s.outbound?.lastError)) return { error: s.outbound!.lastError! };
    if (a.listen != null && isDevice(s.inbound?.lastError)) return { error: s.inbound!.lastError! };
  }
  if (shown !== null && !isDevice(shown)) {
    if (shown === 'idle_stopped' || shown === 'recording_pending') return null;
    if (!explainsError(view, shown)) return { error: shown };
  }
  if (view.kind === 'off' || view.kind === 'live') {
    if (view.notes.includes('listenWaitsForApp')) return { note: 'listenWaitsForApp' };
    if (view.kind === 'off' && view.notes.length > 0) return { note: view.notes[0] };
  }
  return null;
}

const severe = (n: Notice) => 'error' in n && isDevice(n.error);

export function recordingWaits(s: Snapshot): boolean {
  const kind = (s.settings?.speakOutput as { kind?: string } | null | undefined)?.kind;
  return s.mode === 'speak' && kind === 'file' && s.recording?.state === 'ready';
}

export function bubbleStatus(s: Snapshot, view: StartView, shown: string | null): BubbleStatus {
  const notice = bubbleNotice(s, view, shown);
  const asNotice = (n: Notice): BubbleStatus => ({ kind: 'notice', notice: n, severe: severe(n) });
  switch (view.kind) {
    case 'off':
      if (recordingWaits(s)) return { kind: 'blocked', reason: 'recording' };
      return notice ? asNotice(notice) : { kind: 'off' };
    case 'needsLanguages':
      return { kind: 'blocked', reason: 'languages' };
    case 'needsApp':
      return { kind: 'blocked', reason: 'app' };
    case 'unsupported':
      return { kind: 'blocked', reason: 'unsupported' };
    case 'impossible':
      return { kind: 'blocked', reason: 'impossible', cause: view.cause };
    case 'live': {
      if (notice && (severe(notice) || ('error' in notice && notice.error !== 'app_not_found' && view.connection !== 'connecting'))) {
        return asNotice(notice);
      }
      if (view.connection === 'ok') {
        const way = untranslatedView(s)?.ways[0];
        if (way) return { kind: 'untranslated', way };
        return notice ? asNotice(notice) : { kind: 'live' };
      }
      if (view.connection === 'connecting') return { kind: 'connecting' };
      return { kind: 'weak', cause: view.connection };
    }
  }
}

export function toneOf(st: BubbleStatus): Tone {
  switch (st.kind) {
    case 'live':
    case 'connecting':
      return 'actif';
    case 'notice':
      return st.severe ? 'erreur' : 'faible';
    case 'weak':
    case 'untranslated':
      return 'faible';
    case 'blocked':
      return st.reason === 'impossible' ? 'erreur' : null;
    default:
      return null;
  }
}

const errorOrUnknown = (code: string) => translator.t(`errors.${code}`, { defaultValue: translator.t('errors.unknown') });

/** The status text and its optional detail. */
export function statusTexts(st: BubbleStatus, idleStopped: boolean): { text: string; detail: string | null } {
  const t = (k: string, values?: Record<string, string>) => translator.t(k, values ? { values } : {});
  switch (st.kind) {
    case 'live':
      return { text: t('call.live'), detail: null };
    case 'connecting':
      return { text: t('call.reconnecting'), detail: null };
    case 'weak':
      return { text: t(`call.weak.${st.cause}.short`), detail: t(`call.weak.${st.cause}.detail`) };
    case 'untranslated':
      return {
        text: t('untranslated.short'),
        detail: t(`untranslated.${st.way.direction}`, { language: plainName(st.way.language, translator.language) }),
      };
    case 'notice': {
      const n = st.notice;
      if ('note' in n) {
        return n.note === 'listenWaitsForApp'
          ? { text: t('bubble.needsApp'), detail: t('start.notes.listenWaitsForApp') }
          : { text: t('bubble.notice.mineOnly'), detail: t('start.notes.listenUnsupported') };
      }
      if (isDevice(n.error)) return { text: t('bubble.notice.device'), detail: errorOrUnknown(n.error) };
      if (n.error === 'app_not_found') return { text: t('bubble.notice.appSilent'), detail: t('errors.app_not_found') };
      return { text: t('bubble.notice.problem'), detail: errorOrUnknown(n.error) };
    }
    case 'blocked':
      switch (st.reason) {
        case 'languages':
          return { text: t('call.notReady'), detail: null };
        case 'app':
          return { text: t('bubble.needsApp'), detail: null };
        case 'unsupported':
          return { text: t('call.unavailable'), detail: t('start.unsupported') };
        case 'recording':
          return { text: t('recording.title'), detail: t('bubble.recordingWaits') };
        default:
          return {
            text: t('call.unavailable'),
            detail: t('bubble.impossibleDetail', { cause: t(`causes.${st.cause}.cause`), hint: t(`causes.${st.cause}.hint`) }),
          };
      }
    default:
      return idleStopped ? { text: t('bubble.idleStopped'), detail: t('bubble.idleStoppedDetail') } : { text: t('call.ready'), detail: null };
  }
}

export const statusWords = ({ text, detail }: { text: string; detail: string | null }) => (detail ? `${text} · ${detail}` : text);

export function modeDirection(mode: string): Direction | null {
  return mode === 'listen' ? 'inbound' : mode === 'speak' || mode === 'tryVoice' ? 'outbound' : null;
}

/** The direction that decides the compact side order: the mode's, or in a call the scope's. */
export function listeningDirection(mode: string, scope: CallScope | null | undefined): Direction | null {
  if (mode !== 'call') return modeDirection(mode);
  return scope === 'other' ? 'inbound' : scope === 'mine' ? 'outbound' : null;
}

export const sideOrder = (direction: Direction | null): ['mine', 'theirs'] | ['theirs', 'mine'] =>
  direction === 'inbound' ? ['theirs', 'mine'] : ['mine', 'theirs'];

/** The compact badges: whole codes when the two differ but share their first subtag (PT-BR, PT-PT). */
export function compactBadges(pair: LanguagePair): { mine: string; theirs: string } {
  const first = (c: string) => c.split('-')[0].toUpperCase();
  const whole = pair.mine !== null && pair.theirs !== null && pair.mine !== pair.theirs && first(pair.mine) === first(pair.theirs);
  const badge = (c: string | null) => (c === null ? '?' : whole ? c.toUpperCase() : first(c));
  return { mine: badge(pair.mine), theirs: badge(pair.theirs) };
}

export function nextMode(mode: string): Mode {
  return mode === 'call' ? 'listen' : mode === 'listen' ? 'speak' : 'call';
}

export function nextScope(scope: CallScope, appCapture: boolean): CallScope | null {
  if (!appCapture) return scope === 'mine' ? null : 'mine';
  return scope === 'other' ? 'mine' : scope === 'mine' ? 'both' : 'other';
}

export interface Room {
  above: number;
  below: number;
}

export function panelSide(room: Room | null, panelHeight: number): 'above' | 'below' {
  const need = panelHeight + 6;
  if (room === null || room.below >= need) return 'below';
  if (room.above >= need || room.above > room.below) return 'above';
  return 'below';
}

/** What fit_bubble gets for a stack size; lift only while the panel stands above. */
export function bubbleFit(stack: { width: number; height: number }, pillHeight: number, above: boolean) {
  return {
    width: Math.ceil(stack.width + 20),
    height: Math.ceil(stack.height + 20),
    lift: above ? Math.max(0, Math.ceil(stack.height - pillHeight)) : 0,
  };
}

/** The errors that clear by themselves after 30 s. */
export const expires = (code: string | null) =>
  code !== null && !deviceErrors.has(code) && code !== 'idle_stopped' && code !== 'recording_pending' && code !== 'budget_reached';
