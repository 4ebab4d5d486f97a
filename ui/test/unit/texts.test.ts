import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

const read = (path: string) => readFileSync(new URL(path, import.meta.url), 'utf8');
const raw = { en: read('../../src/texts/en.json'), fr: read('../../src/texts/fr.json') };
const docs = { en: JSON.parse(raw.en), fr: JSON.parse(raw.fr) };
const linuxRaw = { en: read('../../src/texts/en.linux.json'), fr: read('../../src/texts/fr.linux.json') };
const linuxDocs = { en: JSON.parse(linuxRaw.en), fr: JSON.parse(linuxRaw.fr) };
const expectedKeys = read('../fixtures/text-keys.txt').split('\n').filter(Boolean);
const verbatim: Record<'en' | 'fr', Record<string, string>> = JSON.parse(read('../fixtures/verbatim-texts.json'));

type Doc = { [k: string]: string | Doc };
function flatten(doc: Doc, prefix = ''): [string, string][] {
  return Object.entries(doc).flatMap(([k, v]) => (typeof v === 'string' ? [[prefix + k, v]] : flatten(v, `${prefix}${k}.`)));
}
const flat = { en: flatten(docs.en), fr: flatten(docs.fr) };
const linuxFlat = { en: flatten(linuxDocs.en), fr: flatten(linuxDocs.fr) };
const text = { en: new Map(flat.en), fr: new Map(flat.fr) };

// Which keys may carry which placeholder or tag; nothing else may appear anywhere.
const placeholders: Record<string, string[]> = {
  amount: ['usage.paid.lessThan'],
  cause: ['bubble.impossibleDetail'],
  hint: ['bubble.impossibleDetail'],
  choice: ['bubble.compact.next'],
  cost: ['bubble.compact.cost'],
  count: ['usage.minutes_one', 'usage.minutes_other'],
  date: ['usage.paid.note'],
  digit: ['settings.general.keyNumpad'],
  duration: ['speak.recordingLive', 'recording.duration'],
  field: ['apiKey.howTo.steps.paste.text', 'apiKey.paidHowTo.steps.paste.text'],
  verify: ['apiKey.howTo.steps.paste.text', 'apiKey.paidHowTo.steps.paste.text'],
  folder: ['startup.failed'],
  from: ['call.direction', 'untranslated.swap'],
  to: ['call.direction', 'untranslated.swap'],
  hours: ['call.elapsed', 'usage.hoursMinutes'],
  minutes: ['call.elapsed', 'usage.hoursMinutes'],
  seconds: ['call.elapsed', 'call.delay', 'tryVoice.tooLong'],
  key: ['languages.favoriteHint'],
  language: [
    'settings.general.uiSystem', 'tryVoice.playing', 'bubble.changeMine', 'bubble.changeTheirs', 'bubble.changeRole',
    'untranslated.inbound', 'untranslated.outbound', 'languageChange.title', 'voices.otherLanguages',
  ],
  mine: ['languages.sentence.listen', 'languages.sentence.speak'],
  theirs: ['languages.sentence.listen', 'languages.sentence.speak'],
  mode: ['bubble.compact.mode', 'start.busyIn'],
  name: [
    'languages.favorite', 'devices.windowsDefaultNamed', 'devices.usedInstead', 'output.cable', 'output.insteadOfCable',
    'output.insteadOfDevice', 'recording.savedAs',
  ],
  percent: ['usage.free.peak'],
  role: ['bubble.changeRole', 'bubble.chooseRole'],
  shortcut: ['settings.general.shortcutKept', 'settings.general.shortcutInactive'],
  shown: ['voices.refine'],
  total: ['voices.refine'],
  value: ['audio.percent', 'updates.percent'],
  version: ['updates.available', 'updates.downloading'],
  voice: ['voices.favorite', 'voices.play', 'voices.cancel', 'voices.stop', 'voices.notListed'],
  where: ['output.line'],
};
const tags: Record<string, string[]> = {
  site: ['apiKey.steps.open', 'apiKey.howTo.steps.open.text', 'apiKey.paidHowTo.steps.open.text', 'apiKey.verificationHint', 'apiKey.billingHint'],
  ui: [
    'apiKey.howTo.steps.create.text', 'apiKey.howTo.steps.paste.text', 'apiKey.paidHowTo.steps.billing.text',
    'apiKey.paidHowTo.steps.payment.text', 'apiKey.paidHowTo.steps.paste.text',
  ],
  kbd: ['apiKey.howTo.steps.copy.text', 'apiKey.howTo.steps.paste.text'],
  go: ['voices.tryIt'],
};

const expectedFor = (table: Record<string, string[]>, key: string) =>
  Object.keys(table)
    .filter((n) => table[n].includes(key))
    .sort();
const placeholdersIn = (s: string) => [...new Set([...s.matchAll(/\{\{(.*?)\}\}/g)].map((m) => m[1]))].sort();
const tagsIn = (s: string) => [...s.matchAll(/<\/?([^<>]*)>/g)].map((m) => m[0]);

describe('text tables', () => {
  it('hold the same keys in the same order in both languages', () => {
    expect(flat.en.map(([k]) => k)).toEqual(expectedKeys);
    expect(flat.fr.map(([k]) => k)).toEqual(expectedKeys);
  });

  it('are stored in the native form', () => {
    for (const lang of ['en', 'fr'] as const) expect(raw[lang]).toBe(JSON.stringify(docs[lang], null, 2) + '\n');
  });

  it('carry the fixed rows byte for byte', () => {
    for (const lang of ['en', 'fr'] as const) {
      for (const [key, value] of Object.entries(verbatim[lang])) expect([key, text[lang].get(key)]).toEqual([key, value]);
    }
    expect(Object.keys(verbatim.en)).toHaveLength(125);
    expect(Object.keys(verbatim.fr)).toHaveLength(28);
  });

  it('have no empty text', () => {
    for (const lang of ['en', 'fr'] as const) expect(flat[lang].filter(([, v]) => v.trim() === '').map(([k]) => k)).toEqual([]);
  });

  it('give each key exactly its own placeholders and tags, the same in both languages', () => {
    for (const key of expectedKeys) {
      for (const lang of ['en', 'fr'] as const) {
        const s = text[lang].get(key)!;
        expect({ key, lang, placeholders: placeholdersIn(s) }).toEqual({ key, lang, placeholders: expectedFor(placeholders, key) });
        const pairs = expectedFor(tags, key);
        const found = tagsIn(s);
        expect({ key, lang, tags: [...new Set(found.map((t) => t.replace(/[</>]/g, '')))].sort() }).toEqual({ key, lang, tags: pairs });
        // Tags come in pairs, not nested.
        expect({ key, lang, balanced: /^(?:<(\w+)><\/\1>)*$/.test(found.join('')) }).toEqual({ key, lang, balanced: true });
      }
      expect(tagsIn(text.fr.get(key)!)).toEqual(tagsIn(text.en.get(key)!));
    }
  });

  it('say "{{count}} min" in both plural forms of both languages', () => {
    for (const lang of ['en', 'fr'] as const) {
      expect(text[lang].get('usage.minutes_one')).toBe('{{count}} min');
      expect(text[lang].get('usage.minutes_other')).toBe('{{count}} min');
    }
    expect(text.fr.get('bubble.compact.next')).toBe('Appuie pour choisir « {{choice}} »');
  });

  it('name the sections and buttons as the fixed texts cite them', () => {
    const en = (k: string) => text.en.get(k);
    const fr = (k: string) => text.fr.get(k);
    expect([en('settings.title'), en('settings.nav.key'), en('settings.nav.audio'), en('settings.nav.usage')]).toEqual(['Settings', 'Gemini key', 'Audio', 'Usage']);
    expect([en('start.start'), en('settings.nav.tryVoice')]).toEqual(['Start', 'Try my voice']);
    expect([fr('settings.title'), fr('settings.nav.usage')]).toEqual(['Réglages', 'Usage']);
    // The French errors cite the French names.
    expect(fr('errors.api_key_missing')).toContain(`${fr('settings.title')} > ${fr('settings.nav.key')}`);
    expect(fr('errors.idle_stopped')).toContain(fr('start.start'));
  });

  it('write French with a space before : ? ; and inside guillemets, and say tu', () => {
    const faults: string[] = [];
    for (const [key, s] of [...flat.fr, ...linuxFlat.fr]) {
      const plain = s.replace(/\{\{\w+\}\}/g, 'x').replace(/\b[a-z]+:\/\/\S+/g, '');
      if (/[^ ][:?;]/.test(plain)) faults.push(`${key}: no space before punctuation`);
      if (/«(?! )|(?<! )»/.test(plain)) faults.push(`${key}: guillemets without spaces`);
      if (/\bvous\b|\bvotre\b|\bvos\b/i.test(plain)) faults.push(`${key}: vous`);
    }
    expect(faults).toEqual([]);
  });

  it('write English with typographic quotes and the ellipsis character', () => {
    expect([...flat.en, ...linuxFlat.en].filter(([, s]) => s.includes('"') || s.includes('...')).map(([k]) => k)).toEqual([]);
  });
});

describe('Linux words', () => {
  // What a Linux user has no use for: the other system's name, its cable and the cable's maker.
  const windowsWords = /Windows|VB-CABLE|CABLE Output|CABLE Input|VB-Audio/i;

  it('give every text that speaks of Windows or its cable a Linux form in both languages, free of those words', () => {
    const speaking = [...new Set([...flat.en, ...flat.fr].filter(([, s]) => windowsWords.test(s)).map(([k]) => k))];
    expect(speaking.length).toBeGreaterThan(0);
    for (const lang of ['en', 'fr'] as const) {
      const linux = new Map(linuxFlat[lang]);
      const faults = speaking.filter((k) => !linux.has(k) || windowsWords.test(linux.get(k)!));
      expect({ lang, faults }).toEqual({ lang, faults: [] });
    }
  });

  it('hold only keys of the tables, in their order, each with its own placeholders and tags', () => {
    for (const lang of ['en', 'fr'] as const) {
      const keys = linuxFlat[lang].map(([k]) => k);
      expect(keys).toEqual(expectedKeys.filter((k) => keys.includes(k)));
      for (const [key, s] of linuxFlat[lang]) {
        const base = text[lang].get(key)!;
        expect({ key, lang, placeholders: placeholdersIn(s), tags: tagsIn(s) }).toEqual({
          key,
          lang,
          placeholders: placeholdersIn(base),
          tags: tagsIn(base),
        });
        expect({ key, lang, empty: s.trim() === '', same: s === base }).toEqual({ key, lang, empty: false, same: false });
      }
    }
    expect(linuxFlat.fr.map(([k]) => k)).toEqual(linuxFlat.en.map(([k]) => k));
  });

  it('are stored in the native form', () => {
    for (const lang of ['en', 'fr'] as const) expect(linuxRaw[lang]).toBe(JSON.stringify(linuxDocs[lang], null, 2) + '\n');
  });
});
