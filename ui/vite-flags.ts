// Emits one flag image per region as assets/<REGION>-<tag>.svg and gives the page their addresses
// through the module "virtual:flag-files". Only these flags leave the flag set.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';
import { flagRegions, flagSource } from './src/flags/regions';

const id = 'virtual:flag-files';
const resolved = '\0' + id;

export function flagFile(region: string): string {
  const source = flagSource(region);
  return 'set' in source
    ? fileURLToPath(new URL(`./node_modules/flag-icons/flags/4x3/${source.set}.svg`, import.meta.url))
    : fileURLToPath(new URL(`./src/flags/neutral/${source.own}.svg`, import.meta.url));
}

export function flagAssets(): Plugin {
  let serve = false;
  return {
    name: 'quorel-flag-assets',
    configResolved(config) {
      serve = config.command === 'serve';
    },
    resolveId: (source) => (source === id ? resolved : undefined),
    load(loadId) {
      if (loadId !== resolved) return;
      const entries = flagRegions.map((region) => {
        const file = flagFile(region);
        if (serve) return `${JSON.stringify(region)}: ${JSON.stringify('/@fs' + file)}`;
        const ref = this.emitFile({ type: 'asset', name: `${region}.svg`, source: readFileSync(file) });
        return `${JSON.stringify(region)}: import.meta.ROLLUP_FILE_URL_${ref}`;
      });
      return `export default {${entries.join(',\n')}};`;
    },
  };
}
