// Key lookup in the language in use, then English, then the caller's default, then the key itself.
import type { ComponentChildren, VNode } from 'preact';
import { createStore, useStore } from '../stores/store';

export type Language = 'en' | 'fr';
export type TextDocument = { [name: string]: string | TextDocument };
export type Values = Record<string, string | number>;

export interface TOptions {
  count?: number;
  defaultValue?: string;
  values?: Values;
}

const pluralRules = new Map<string, Intl.PluralRules>();
function pluralCategory(language: string, count: number): string {
  let rules = pluralRules.get(language);
  if (!rules) {
    rules = new Intl.PluralRules(language);
    pluralRules.set(language, rules);
  }
  return rules.select(count);
}

function find(doc: TextDocument | undefined, key: string): string | undefined {
  let node: string | TextDocument | undefined = doc;
  for (const name of key.split('.')) {
    if (typeof node !== 'object' || node === null || !Object.prototype.hasOwnProperty.call(node, name)) return undefined;
    node = node[name];
  }
  return typeof node === 'string' ? node : undefined;
}

/** Fills every "{{name}}" with its value as plain text; a name without a value stays as written. */
export function interpolate(text: string, values: Values = {}): string {
  return text.replace(/\{\{(\w+)\}\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

/** The base document with the overlay's texts in their places; the base's keys and order stay. */
export function overlaid(base: TextDocument, overlay: TextDocument): TextDocument {
  const out: TextDocument = {};
  for (const [name, value] of Object.entries(base)) {
    const over = Object.prototype.hasOwnProperty.call(overlay, name) ? overlay[name] : undefined;
    if (typeof value === 'string') out[name] = typeof over === 'string' ? over : value;
    else out[name] = typeof over === 'object' && over !== null ? overlaid(value, over) : value;
  }
  return out;
}

export class Translator {
  readonly state = createStore<{ language: Language }>(() => ({ language: 'en' }));

  constructor(private readonly documents: Record<Language, TextDocument>) {}

  get language(): Language {
    return this.state.getState().language;
  }

  setLanguage(language: Language): void {
    this.state.setState({ language });
  }

  /** The raw template of a key, before interpolation. */
  template(key: string, options: TOptions = {}): string {
    const language = this.language;
    const full =
      options.count === undefined ? key : `${key}_${pluralCategory(language, options.count) === 'one' ? 'one' : 'other'}`;
    return find(this.documents[language], full) ?? find(this.documents.en, full) ?? options.defaultValue ?? key;
  }

  t(key: string, options: TOptions = {}): string {
    const values = options.count === undefined ? options.values : { count: options.count, ...options.values };
    return interpolate(this.template(key, options), values);
  }
}

export const richTags = ['site', 'ui', 'kbd', 'go'] as const;
export type RichTag = (typeof richTags)[number];
export type TagRenderers = Partial<Record<RichTag, (children: string) => VNode>>;

export type RichPiece = { text: string } | { tag: RichTag; text: string };

/** Splits a template into its tag pairs first (not nested), so values never become tags. */
export function splitRich(template: string): RichPiece[] {
  const pieces: RichPiece[] = [];
  const pattern = /<(site|ui|kbd|go)>(.*?)<\/\1>/gs;
  let at = 0;
  for (const m of template.matchAll(pattern)) {
    if (m.index! > at) pieces.push({ text: template.slice(at, m.index) });
    pieces.push({ tag: m[1] as RichTag, text: m[2] });
    at = m.index! + m[0].length;
  }
  if (at < template.length) pieces.push({ text: template.slice(at) });
  return pieces;
}

/** Text pieces and the elements the page gives for each tag; never markup from the texts. */
export function renderRich(template: string, tags: TagRenderers, values?: Values): ComponentChildren[] {
  return splitRich(template).map((p) => {
    const text = interpolate(p.text, values);
    if ('tag' in p) {
      const render = tags[p.tag];
      return render ? render(text) : text;
    }
    return text;
  });
}

export function useLanguage(translator: Translator): Language {
  return useStore(translator.state, (s) => s.language);
}
