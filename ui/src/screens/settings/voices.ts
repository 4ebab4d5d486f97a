import type { LanguageCatalog } from '../../stores/types';
import { languageName } from '../../languages/names';

export interface Voice {
  name: string;
  displayName?: string | null;
  languageCode: string | null;
  gender?: string | null;
  accent?: string | null;
  pitch?: string | null;
  description?: string | null;
}

export interface VoiceEntry {
  voice: Voice;
  label: string;
  gender: string;
  search: string;
}

export const knownGenders = ['female', 'male', 'neutral'];
export const lineLimit = 50;

/** Decomposed, without diacritics, lower case: "É" and "e" meet. */
export const fold = (text: string) => text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();

export function readVoices(v: unknown): Voice[] | null {
  if (!Array.isArray(v)) return null;
  return v.filter((e): e is Voice => typeof e === 'object' && e !== null && typeof e.name === 'string' && e.name !== '').map((e) => ({
    ...e,
    languageCode: typeof e.languageCode === 'string' && e.languageCode !== '' ? e.languageCode : null,
  }));
}

export const capitalized = (code: string, ui: string) => {
  const name = languageName(code, ui);
  return name.charAt(0).toLocaleUpperCase(ui) + name.slice(1);
};

export function voiceEntry(voice: Voice, ui: string): VoiceEntry {
  const label = voice.displayName || voice.name;
  const texts = [voice.name, voice.displayName, voice.languageCode, voice.languageCode && capitalized(voice.languageCode, ui), voice.accent, voice.pitch, voice.description];
  return {
    voice,
    label,
    gender: (voice.gender ?? '').trim().toLowerCase(),
    search: fold(texts.filter((x): x is string => typeof x === 'string' && x !== '').join(' ')),
  };
}

const canonical = (code: string, catalog: LanguageCatalog) => {
  const c = catalog.aliases[code] ?? code;
  return catalog.languages.includes(c) ? c : code;
};

function expanded(code: string, catalog: LanguageCatalog): Intl.Locale | null {
  try {
    const base = new Intl.Locale(code);
    const alias = catalog.aliases[base.language];
    return (alias ? new Intl.Locale(code.replace(/^[A-Za-z]+/, alias)) : base).maximize();
  } catch {
    return null;
  }
}

/** A voice of this code speaks the target: language, and the script and region the target names. */
export function languageMatches(voiceCode: string, target: string, catalog: LanguageCatalog): boolean {
  const wanted = canonical(target, catalog);
  const v = expanded(voiceCode, catalog);
  const t = expanded(wanted, catalog);
  if (!v || !t) return voiceCode === target;
  let named: Intl.Locale;
  try {
    named = new Intl.Locale(catalog.aliases[wanted] ?? wanted);
  } catch {
    return voiceCode === target;
  }
  if (v.language !== t.language) return false;
  if (named.script && v.script !== t.script) return false;
  return !named.region || v.region === t.region;
}

/** The voices for the target language, the chosen one always kept; all voices when none speaks it. */
export function voicesForLanguage(voices: Voice[], target: string | null, chosen: string | null, catalog: LanguageCatalog): { voices: Voice[]; other: boolean } {
  if (!target || voices.length === 0) return { voices, other: false };
  const matches = (v: Voice) => v.languageCode === null || languageMatches(v.languageCode, target, catalog);
  if (!voices.some(matches)) return { voices, other: true };
  return { voices: voices.filter((v) => matches(v) || v.name === chosen), other: false };
}

export function genderOptions(entries: VoiceEntry[]): string[] {
  const present = new Set(entries.map((e) => e.gender).filter((g) => g !== ''));
  const known = knownGenders.filter((g) => present.has(g));
  const others = [...present].filter((g) => !knownGenders.includes(g)).sort();
  return [...known, ...others];
}

export interface VoiceFilter {
  gender: string | null;
  accent: string | null;
  query: string;
}

export interface VoiceLines {
  favorites: VoiceEntry[];
  all: VoiceEntry[];
  total: number;
}

/** The lines of the panel: favourites (only without a search) and at most 50 of all voices. */
export function voiceLines(entries: VoiceEntry[], filter: VoiceFilter, chosen: string | null, favorites: string[]): VoiceLines {
  const words = fold(filter.query).split(/\s+/).filter(Boolean);
  const searching = words.length > 0;
  let kept = entries.filter(
    (e) =>
      (filter.gender === null || e.gender === filter.gender) &&
      words.every((w) => e.search.includes(w)) &&
      (filter.accent === null || e.voice.languageCode === filter.accent),
  );
  if (!searching && chosen !== null) {
    const at = kept.findIndex((e) => e.voice.name === chosen);
    if (at > 0) kept = [kept[at], ...kept.slice(0, at), ...kept.slice(at + 1)];
  }
  const byName = new Map(kept.map((e) => [e.voice.name, e]));
  const favoriteLines = searching ? [] : favorites.flatMap((n) => (byName.has(n) ? [byName.get(n)!] : []));
  return { favorites: favoriteLines, all: kept.slice(0, lineLimit), total: kept.length };
}
