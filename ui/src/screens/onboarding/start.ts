import type { Entry } from '../../shell/onboardingEntry';
import type { LanguageCatalog, Snapshot } from '../../stores/types';
import { canonicalCode } from '../../languages/catalog';

export type Step = 0 | 1 | 2 | 3 | 4;
export const stepIds = ['languages', 'connection', 'tryVoice', 'calls'] as const;

const pairOf = (s: Snapshot) => {
  const p = s.settings.languages as { mine?: unknown; theirs?: unknown } | null | undefined;
  return p && typeof p.mine === 'string' && typeof p.theirs === 'string' ? { mine: p.mine, theirs: p.theirs } : null;
};
export const storedPair = pairOf;

export function showsOnboarding(snapshot: Snapshot | null, entry: Entry | null): boolean {
  if (!snapshot || snapshot.settings.onboardingDone !== false || entry === null) return false;
  return !(entry === 'postponed' && snapshot.apiKeyPresent !== true);
}

/** Where the flow opens: the first matching row of the table. */
export function startStep(entry: Entry, snapshot: Snapshot): Step {
  if (entry === 'replayed') return 0;
  const key = snapshot.apiKeyPresent === true;
  const languages = pairOf(snapshot) !== null;
  if (key && snapshot.settings.consentAccepted === true && languages) return 4;
  if (entry === 'postponed') return languages ? 2 : 1;
  return 0;
}

/** A tag as a catalog language: itself, its primary subtag, or the first language of that subtag. */
export function resolveLanguage(tag: string, catalog: LanguageCatalog): string | null {
  const own = canonicalCode(tag, catalog);
  if (own) return own;
  const primary = tag.split('-')[0].toLowerCase();
  return canonicalCode(primary, catalog) ?? catalog.languages.find((c) => c.split('-')[0].toLowerCase() === primary) ?? null;
}

/** The pair the languages step opens with, and whether "mine" is only a suggestion. */
export function startingPair(
  snapshot: Snapshot,
  catalog: LanguageCatalog,
  system: string[],
): { mine: string | null; theirs: string | null; suggested: boolean } {
  const stored = pairOf(snapshot);
  if (stored) {
    return { mine: canonicalCode(stored.mine, catalog) ?? stored.mine, theirs: canonicalCode(stored.theirs, catalog) ?? stored.theirs, suggested: false };
  }
  let mine: string | null = null;
  for (const tag of system) {
    mine = resolveLanguage(tag, catalog);
    if (mine) break;
  }
  const recent = Array.isArray(snapshot.settings.recentLanguages) ? (snapshot.settings.recentLanguages as unknown[]) : [];
  const theirs =
    recent
      .filter((c): c is string => typeof c === 'string')
      .map((c) => canonicalCode(c, catalog))
      .find((c): c is string => c !== null && c !== mine) ?? null;
  return { mine, theirs, suggested: mine !== null };
}
