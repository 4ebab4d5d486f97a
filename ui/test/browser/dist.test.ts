import { describe, expect, it } from 'vitest';
import { flagRegions } from '../../src/flags/regions';
import { loadDist } from './harness';

describe('page build', () => {
  it('is one page, one script and one style sheet, with every asset a file of its own', () => {
    const { files } = loadDist();
    const names = [...files.keys()];
    expect(names.filter((n) => /^\/assets\/index-[\w-]{8}\.js$/.test(n))).toHaveLength(1);
    expect(names.filter((n) => /^\/assets\/index-[\w-]{8}\.css$/.test(n))).toHaveLength(1);
    expect(names.filter((n) => n.endsWith('.js') || n.endsWith('.css'))).toHaveLength(2);
    for (const icon of ['app-icon', 'wordmark-dark', 'wordmark-light']) {
      expect(names.some((n) => new RegExp(`^/assets/${icon}-[\\w-]{8}\\.svg$`).test(n))).toBe(true);
    }
    // The flags, and no other image of the flag set: one per region, named by its code.
    const flags = names.filter((n) => /^\/assets\/[A-Z]{2}-[\w-]{8}\.svg$/.test(n)).map((n) => n.slice(8, 10));
    expect(flags.sort()).toEqual([...flagRegions].sort());
    expect(names.filter((n) => n.endsWith('.svg'))).toHaveLength(flagRegions.length + 3);
    const html = files.get('/index.html')!.toString('utf8');
    // No inline script or style: the policy admits neither.
    expect(html).not.toMatch(/<script(?![^>]*\bsrc=)[^>]*>/);
    expect(html).not.toMatch(/<style|style=/);
    expect(html).toMatch(/<script type="module" crossorigin src="\/assets\/index-[\w-]{8}\.js"><\/script>/);
    expect(html).toMatch(/<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]{8}\.css">/);
    expect(html).not.toMatch(/modulepreload/);
    const bundle = [...files].find(([n]) => n.endsWith('.js'))![1].toString('utf8');
    // Checked as flags: a failure must not print the whole bundle.
    expect({
      wholeCatalogDocument: bundle.includes('regionsSource'),
      englishTexts: bundle.includes('Quorel could not start. The logs are in {{folder}}.'),
      frenchTexts: bundle.includes("Quorel n'a pas pu démarrer. Les journaux sont dans {{folder}}."),
    }).toEqual({ wholeCatalogDocument: false, englishTexts: true, frenchTexts: true });
  });
});
