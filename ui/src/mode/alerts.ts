// What the mode screen's alerts area holds, in its order.
import { explainsError, type StartView, type UntranslatedView } from '../status/view';
import type { Snapshot } from '../stores/types';

export type SavedUsageNotice = 'capUnread' | 'capReset' | null;

/** Only a paid key that stops at a monthly cap cares that the earlier spending was lost. */
export function savedUsageNotice(s: Snapshot): SavedUsageNotice {
  const settings = s.settings as { stopAtCap?: unknown; monthlyCapUsdMicros?: unknown };
  const active = (s.apiKeys as { active?: unknown } | undefined)?.active;
  const cap = typeof settings.monthlyCapUsdMicros === 'number' ? settings.monthlyCapUsdMicros : 0;
  const saved = s.savedUsage;
  if (active !== 'paid' || settings.stopAtCap !== true || !(cap > 0) || saved === 'read' || saved === undefined) return null;
  return saved === 'unread' ? 'capUnread' : 'capReset';
}

export type Alert =
  | { kind: 'sameLanguage' }
  | { kind: 'untranslated'; view: UntranslatedView }
  | { kind: 'cableMissing' }
  | { kind: 'savedUsage'; notice: 'capUnread' | 'capReset' }
  | { kind: 'error'; code: string }
  | { kind: 'update' };

export interface AlertFacts {
  view: StartView;
  sameLanguage: boolean;
  untranslated: UntranslatedView | null;
  cableMissing: boolean;
  savedUsage: SavedUsageNotice;
  shownError: string | null;
}

export function alertsOf(f: AlertFacts): Alert[] {
  const list: Alert[] = [];
  if (f.sameLanguage && f.view.kind !== 'live') list.push({ kind: 'sameLanguage' });
  if (f.untranslated) list.push({ kind: 'untranslated', view: f.untranslated });
  if (f.cableMissing) list.push({ kind: 'cableMissing' });
  if (f.savedUsage) list.push({ kind: 'savedUsage', notice: f.savedUsage });
  if (f.shownError !== null && !explainsError(f.view, f.shownError)) list.push({ kind: 'error', code: f.shownError });
  list.push({ kind: 'update' });
  return list;
}
