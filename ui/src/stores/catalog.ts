import { aliases, languages, regions, retrieved } from '../../../quorel-store/documents/languages.json';
import { languageCatalog } from '../bridge/commands';
import { listenEvent } from '../bridge/subscriptions';
import { createStore, useStore } from './store';
import type { LanguageCatalog } from './types';

/** The program's own embedded catalog, the same document the native side embeds. */
export const embeddedCatalog: LanguageCatalog = { retrieved, languages, aliases, regions };

const stringMap = (v: unknown): v is Record<string, string> =>
  typeof v === 'object' && v !== null && !Array.isArray(v) && Object.values(v).every((x) => typeof x === 'string');

export function validCatalog(v: unknown): v is LanguageCatalog {
  if (typeof v !== 'object' || v === null) return false;
  const c = v as Record<string, unknown>;
  return (
    typeof c.retrieved === 'string' &&
    Array.isArray(c.languages) &&
    c.languages.length > 0 &&
    c.languages.every((x) => typeof x === 'string') &&
    stringMap(c.aliases) &&
    stringMap(c.regions)
  );
}

export function createCatalogStore(fetchCatalog: () => Promise<unknown> = languageCatalog) {
  const store = createStore<{ catalog: LanguageCatalog }>(() => ({ catalog: embeddedCatalog }));
  const take = (v: unknown) => {
    if (!validCatalog(v)) return;
    const { retrieved, languages, aliases, regions } = v;
    store.setState({ catalog: { retrieved, languages, aliases, regions } });
  };
  let loading: Promise<void> | null = null;
  const load = () => {
    loading ??= new Promise<void>((ready) => {
      // Read only after the subscription answered, so no change between the two is lost.
      const read = () => fetchCatalog().then(take, () => {}).finally(ready);
      listenEvent('languages:catalog', take, { onReady: read, onFailure: read });
    });
    return loading;
  };
  return { store, load, current: () => store.getState().catalog };
}

export const catalogStore = createCatalogStore();
export const currentCatalog = catalogStore.current;

export function useCatalog(): LanguageCatalog {
  void catalogStore.load();
  return useStore(catalogStore.store, (s) => s.catalog);
}
