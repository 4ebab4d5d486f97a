import { render } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import type { QuorelBridge } from '../../src/bridge/native';
import { Rich, applyUiLanguage, errorText, systemUiLanguage, translator } from '../../src/i18n';
import { Translator, overlaid, splitRich } from '../../src/i18n/translator';

const docs = {
  en: { a: { both: 'en both', enOnly: 'en only', hi: 'Hi {{name}}, {{name}}!', n_one: 'one {{count}}', n_other: 'other {{count}}' } },
  fr: { a: { both: 'fr both', n_one: 'un {{count}}', n_other: 'autre {{count}}' } },
};

function withLanguage(language: string, body: () => void) {
  const before = Object.getOwnPropertyDescriptor(Navigator.prototype, 'language')!;
  Object.defineProperty(navigator, 'language', { value: language, configurable: true });
  try {
    body();
  } finally {
    delete (navigator as unknown as Record<string, unknown>).language;
    Object.defineProperty(Navigator.prototype, 'language', before);
  }
}

describe('translator', () => {
  it('looks up the language in use, then English, then the default, then the key', () => {
    const tr = new Translator(docs);
    tr.setLanguage('fr');
    expect(tr.t('a.both')).toBe('fr both');
    expect(tr.t('a.enOnly')).toBe('en only');
    expect(tr.t('a.none', { defaultValue: 'fallback' })).toBe('fallback');
    expect(tr.t('a.none')).toBe('a.none');
    // A key that names a family, not a text, is missing too.
    expect(tr.t('a')).toBe('a');
  });

  it.each([
    ['en', 1, 'one 1'],
    ['en', 0, 'other 0'],
    ['en', 2, 'other 2'],
    ['fr', 0, 'un 0'],
    ['fr', 1, 'un 1'],
    ['fr', 2, 'autre 2'],
    // French says "many" here: every category but "one" takes the other form.
    ['fr', 1_000_000, 'autre 1000000'],
  ] as const)('plural %s %d → %s', (language, count, expected) => {
    const tr = new Translator(docs);
    tr.setLanguage(language);
    expect(tr.t('a.n', { count })).toBe(expected);
  });

  it('fills every occurrence and never escapes values', () => {
    const tr = new Translator(docs);
    expect(tr.t('a.hi', { values: { name: '<b>&' } })).toBe('Hi <b>&, <b>&!');
    expect(tr.t('a.hi')).toBe('Hi {{name}}, {{name}}!');
  });

  it('shows an unknown error code with the unknown text', () => {
    translator.setLanguage('en');
    expect(errorText('recording_disk_full')).toBe('The disk is full. Free some space or choose another place.');
    expect(errorText('timeout')).toBe('Unknown error.');
  });

  it('splits rich texts into tag pairs before filling values', () => {
    expect(splitRich('a <ui>b</ui> c <kbd>d</kbd>')).toEqual([{ text: 'a ' }, { tag: 'ui', text: 'b' }, { text: ' c ' }, { tag: 'kbd', text: 'd' }]);
    const { container } = render(
      <p>
        <Rich
          k="apiKey.howTo.steps.paste.text"
          tags={{ ui: (s) => <b>{s}</b>, kbd: (s) => <kbd>{s}</kbd> }}
          values={{ field: '<site>x</site>', verify: '<img src=x>' }}
        />
      </p>,
    );
    expect(container.querySelectorAll('b')).toHaveLength(2);
    expect(container.querySelector('b')!.textContent).toBe('<site>x</site>');
    expect(container.querySelector('img')).toBeNull();
    expect(container.textContent).toContain('<img src=x>');
  });
});

describe('UI language', () => {
  it.each([
    ['fr-CA', 'en-US', 'fr'],
    ['de', 'en-US', 'en'],
    ['de', 'fr-FR', 'fr'],
    [null, 'fr-FR', 'fr'],
    [null, 'en-GB', 'en'],
    ['EN', 'fr-FR', 'en'],
  ] as const)('setting %s on a %s system gives %s', (setting, system, expected) => {
    withLanguage(system, () => {
      applyUiLanguage(setting);
      expect(translator.language).toBe(expected);
      expect(document.documentElement.lang).toBe(expected);
    });
  });

  it('takes the system language only when the pages have texts for it', () => {
    withLanguage('fr', () => expect(systemUiLanguage()).toBe('fr'));
    withLanguage('pt-BR', () => expect(systemUiLanguage()).toBe('en'));
  });
});

describe('platform words', () => {
  it('lay an overlay over the base: its texts in their places, never a key or a family of its own', () => {
    const base = { a: { x: '1', y: '2' }, b: '3', c: { d: '4' } };
    const merged = overlaid(base, { c: 'flat', b: { q: 'deep' }, a: { y: 'Y', z: 'Z' }, e: 'new' });
    expect(merged).toEqual({ a: { x: '1', y: 'Y' }, b: '3', c: { d: '4' } });
    expect(JSON.stringify(merged)).toBe('{"a":{"x":"1","y":"Y"},"b":"3","c":{"d":"4"}}');
  });

  it.each([
    ['linux', 'Mettre en place le câble virtuel'],
    [undefined, 'Installer VB-CABLE'],
    ['darwin', 'Installer VB-CABLE'],
  ] as const)('a bridge naming %s at load gives "%s"', async (platform, install) => {
    const before = window.__quorel;
    try {
      vi.resetModules();
      window.__quorel = (platform === undefined ? {} : { platform }) as QuorelBridge;
      const i18n = await import('../../src/i18n');
      i18n.translator.setLanguage('fr');
      expect(i18n.t('cable.install')).toBe(install);
      // A text the Linux words leave alone comes from the table.
      expect(i18n.t('tray.quitKeep')).toBe('Le garder');
    } finally {
      window.__quorel = before;
      vi.resetModules();
    }
  });
});
