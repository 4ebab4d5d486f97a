// The language vocabulary of the pages: codes, names, badges, regions, search and favourites.
import { currentCatalog } from '../stores/catalog';
import type { LanguageCatalog } from '../stores/types';
import { languageName } from './names';

export interface LanguageOption {
  code: string;
  badge: string;
  name: string;
  region: string | null;
}

export interface LanguagePair {
  mine: string | null;
  theirs: string | null;
}

export type Side = 'mine' | 'theirs';
export type RoleSet = 'pair' | 'listen' | 'speak';

export const languageRoles: Record<RoleSet, { order: [Side, Side]; labels: Record<Side, string> }> = {
  pair: { order: ['mine', 'theirs'], labels: { mine: 'languages.mine', theirs: 'languages.theirs' } },
  listen: { order: ['theirs', 'mine'], labels: { mine: 'languages.into', theirs: 'languages.heard' } },
  speak: { order: ['mine', 'theirs'], labels: { mine: 'languages.spoken', theirs: 'languages.into' } },
};

export function roleSetOf(direction: 'inbound' | 'outbound' | null | undefined): RoleSet {
  return direction === 'inbound' ? 'listen' : direction === 'outbound' ? 'speak' : 'pair';
}

export const FAVORITES_MAX = 50;

export function canonicalCode(code: string, catalog: LanguageCatalog = currentCatalog()): string | null {
  const c = catalog.aliases[code] ?? code;
  return catalog.languages.includes(c) ? c : null;
}

/** The canonical code, or the code itself when the catalog does not know it. */
export const canonicalOrSelf = (code: string, catalog: LanguageCatalog = currentCatalog()) => canonicalCode(code, catalog) ?? code;

export const languageBadge = (code: string) => code.split('-')[0].toUpperCase();

export function titleName(code: string, uiLanguage: string): string {
  const name = languageName(code, uiLanguage);
  const first = String.fromCodePoint(name.codePointAt(0) ?? 32);
  if (!name) return name;
  return first.toLocaleUpperCase(uiLanguage) + name.slice(first.length);
}

export function systemLanguages(): string[] {
  const list = typeof navigator === 'undefined' ? [] : navigator.languages;
  if (list && list.length > 0) return [...list];
  return typeof navigator !== 'undefined' && navigator.language ? [navigator.language] : [];
}

function parse(code: string): Intl.Locale | null {
  try {
    return new Intl.Locale(code);
  } catch {
    return null;
  }
}

const twoLetters = /^[A-Z]{2}$/;

export function regionFor(code: string, catalog: LanguageCatalog = currentCatalog(), system: string[] = systemLanguages()): string | null {
  const tag = parse(code);
  if (tag) {
    if (tag.region && twoLetters.test(tag.region)) return tag.region;
    for (const s of system) {
      const sys = parse(s);
      if (!sys || sys.language !== tag.language || !sys.region || !twoLetters.test(sys.region)) continue;
      if (tag.script) {
        let script: string | undefined;
        try {
          script = sys.maximize().script;
        } catch {
          script = sys.script;
        }
        if (script !== tag.script) continue;
      }
      return sys.region;
    }
  }
  return catalog.regions[code] ?? null;
}

export function languageOption(code: string, uiLanguage: string, catalog: LanguageCatalog = currentCatalog()): LanguageOption {
  return { code, badge: languageBadge(code), name: titleName(code, uiLanguage), region: regionFor(code, catalog, systemLanguages()) };
}

const collators = new Map<string, Intl.Collator>();
function collator(uiLanguage: string): Intl.Collator {
  let c = collators.get(uiLanguage);
  if (!c) {
    c = new Intl.Collator(uiLanguage);
    collators.set(uiLanguage, c);
  }
  return c;
}

export function languageOptions(uiLanguage: string, catalog: LanguageCatalog = currentCatalog()): LanguageOption[] {
  const c = collator(uiLanguage);
  return catalog.languages.map((code) => languageOption(code, uiLanguage, catalog)).sort((a, b) => c.compare(a.name, b.name));
}

export function optionFor(options: LanguageOption[], code: string, uiLanguage: string, catalog: LanguageCatalog = currentCatalog()): LanguageOption {
  const wanted = canonicalOrSelf(code, catalog);
  return options.find((o) => o.code === wanted) ?? languageOption(code, uiLanguage, catalog);
}

export const foldForSearch = (text: string) => text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();

export function filterLanguages(options: LanguageOption[], query: string): LanguageOption[] {
  const q = foldForSearch(query.trim());
  if (!q) return options;
  return options.filter((o) => foldForSearch(o.name).includes(q) || o.code.toLowerCase().startsWith(q));
}

export function isFavoriteLanguage(list: string[], code: string, catalog: LanguageCatalog = currentCatalog()): boolean {
  return list.some((entry) => canonicalOrSelf(entry, catalog) === code);
}

export function toggleFavorite(list: string[], code: string, catalog: LanguageCatalog = currentCatalog()): string[] {
  if (!isFavoriteLanguage(list, code, catalog)) return [...list, code];
  return list.filter((entry) => canonicalOrSelf(entry, catalog) !== code);
}

export function favoritesFull(list: string[], code: string, catalog: LanguageCatalog = currentCatalog()): boolean {
  return !isFavoriteLanguage(list, code, catalog) && list.length >= FAVORITES_MAX;
}

export const samePair = (a: LanguagePair | null | undefined, b: LanguagePair | null | undefined) =>
  (a?.mine ?? null) === (b?.mine ?? null) && (a?.theirs ?? null) === (b?.theirs ?? null);

export interface MenuSections {
  favorites: LanguageOption[];
  recent: LanguageOption[];
  all: LanguageOption[];
}

export function menuSections(
  options: LanguageOption[],
  favorites: string[],
  recent: string[],
  catalog: LanguageCatalog = currentCatalog(),
): MenuSections {
  const byCode = new Map(options.map((o) => [o.code, o]));
  const pick = (codes: string[], skip: Set<string>) => {
    const seen = new Set<string>();
    const out: LanguageOption[] = [];
    for (const code of codes) {
      const c = canonicalOrSelf(code, catalog);
      const o = byCode.get(c);
      if (seen.has(c) || skip.has(c) || !o) continue;
      seen.add(c);
      out.push(o);
    }
    return out;
  };
  const favs = pick(favorites, new Set());
  const rec = pick(recent, new Set(favs.map((o) => o.code))).slice(0, 5);
  return { favorites: favs, recent: rec, all: options };
}
