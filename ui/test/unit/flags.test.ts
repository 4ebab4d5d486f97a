import { existsSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { flagImage } from '../../src/flags';
import { flagRegions } from '../../src/flags/regions';
import { embeddedCatalog } from '../../src/stores/catalog';
import { flagFile } from '../../vite-flags';

describe('flag images', () => {
  it('has an image for every region of the embedded catalog', () => {
    const regions = [...new Set(Object.values(embeddedCatalog.regions))];
    expect(regions.filter((r) => flagImage(r) === null)).toEqual([]);
  });

  it('gives the United States the image of the Minor Outlying Islands, which fly the same flag', () => {
    expect(flagImage('US')).toBe(flagImage('UM'));
    expect(flagImage('us')).toBe(flagImage('UM'));
    expect(flagRegions).not.toContain('US');
  });

  it.each([null, undefined, '', 'ZZ', 'EARTH'])('has none for %s', (region) => expect(flagImage(region)).toBeNull());

  it('takes every one of its 252 images from a file that exists', () => {
    expect(new Set(flagRegions).size).toBe(252);
    // The tests run in the ui folder.
    const root = process.cwd();
    expect(flagRegions.filter((r) => !existsSync(flagFile(r, root)))).toEqual([]);
    expect(flagFile('AC', root)).toMatch(/flag-icons\/flags\/4x3\/sh-ac\.svg$/);
    expect(flagFile('XO', root)).toMatch(/src\/flags\/neutral\/XO\.svg$/);
  });
});
