// Emits one flag image per region as assets/<REGION>-<tag>.svg and gives the page their addresses
// through the module "virtual:flag-files". Only these flags leave the flag set.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Plugin } from 'vite';
import { flagRegions, flagSource } from './src/flags/regions';

const id = 'virtual:flag-files';
const resolved = '\0' + id;

/** The file of a region's flag, under the ui folder. */
export function flagFile(region: string, root: string): string {
  const source = flagSource(region);
  return 'set' in source ? join(root, 'node_modules/flag-icons/flags/4x3', `${source.set}.svg`) : join(root, 'src/flags/neutral', `${source.own}.svg`);
}

export function flagAssets(): Plugin {
  let serve = false;
  let root = '';
  return {
    name: 'quorel-flag-assets',
    configResolved(config) {
      serve = config.command === 'serve';
      root = config.root;
    },
    resolveId: (source) => (source === id ? resolved : undefined),
    load(loadId) {
      if (loadId !== resolved) return;
      const entries = flagRegions.map((region) => {
        const file = flagFile(region, root);
        if (serve) return `${JSON.stringify(region)}: ${JSON.stringify('/@fs' + file)}`;
        const ref = this.emitFile({ type: 'asset', name: `${region}.svg`, source: readFileSync(file) });
        return `${JSON.stringify(region)}: import.meta.ROLLUP_FILE_URL_${ref}`;
      });
      return `export default {${entries.join(',\n')}};`;
    },
  };
}
