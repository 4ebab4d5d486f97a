import en from '../texts/en.json';
import fr from '../texts/fr.json';
import enLinux from '../texts/en.linux.json';
import frLinux from '../texts/fr.linux.json';
import type { ComponentChildren } from 'preact';
import { hostPlatform, type HostPlatform } from '../bridge/native';
import {
  overlaid,
  renderRich,
  Translator,
  useLanguage,
  type Language,
  type TagRenderers,
  type TextDocument,
  type TOptions,
  type Values,
} from './translator';

/** The two tables, with the Linux words laid over them where the desktop is Linux. */
export function textDocuments(platform: HostPlatform): Record<Language, TextDocument> {
  return platform === 'linux' ? { en: overlaid(en, enLinux), fr: overlaid(fr, frLinux) } : { en, fr };
}

export const translator = new Translator(textDocuments(hostPlatform()));

export const t = (key: string, options?: TOptions) => translator.t(key, options);

/** The text of an error code, with "errors.unknown" for a code without one. */
export const errorText = (code: string) => translator.t(`errors.${code}`, { defaultValue: translator.t('errors.unknown') });

/** Redraws the caller when the language changes. */
export function useT() {
  useLanguage(translator);
  return t;
}

export function Rich({ k, tags, values }: { k: string; tags: TagRenderers; values?: Values }): ComponentChildren {
  useLanguage(translator);
  return <>{renderRich(translator.template(k), tags, values)}</>;
}

/** The primary subtag of the web view's language when the pages have texts for it, else "en". */
export function systemUiLanguage(): 'en' | 'fr' {
  const primary = (navigator.language || '').split('-')[0].toLowerCase();
  return primary === 'fr' ? 'fr' : 'en';
}

/** The setting's primary subtag when it is one of ours, else the system's; the lang attribute follows. */
export function applyUiLanguage(value: string | null | undefined): void {
  const primary = typeof value === 'string' ? value.split('-')[0].toLowerCase() : '';
  const language = primary === 'en' || primary === 'fr' ? primary : systemUiLanguage();
  if (translator.language !== language) translator.setLanguage(language);
  document.documentElement.lang = language;
}
