import { act, render, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createCatalogStore, embeddedCatalog, useCatalog, validCatalog } from '../../src/stores/catalog';
import { FavoritesToggle, useFavoritesToggle, type FavoritesSettings } from '../../src/stores/favorites';
import { createPageStore } from '../../src/stores/page';
import { createStore, useStore } from '../../src/stores/store';
import { createUpdateStatusStore, updateBlockReason, updateInProgress } from '../../src/stores/updates';
import type { Snapshot } from '../../src/stores/types';
import type { FakeBridge } from '../fakeBridge';
import { flush, freshFake } from '../helpers';
import languages from '../../../quorel-store/documents/languages.json';

let fake: FakeBridge;
beforeEach(() => {
  fake = freshFake();
});

describe('store mechanism', () => {
  it('redraws a component only when the part it reads changes', () => {
    const store = createStore<{ a: number; b: number }>(() => ({ a: 1, b: 1 }));
    const draws = vi.fn();
    function ShowA() {
      const a = useStore(store, (s) => s.a);
      draws();
      return <span>{a}</span>;
    }
    render(<ShowA />);
    expect(draws).toHaveBeenCalledTimes(1);
    act(() => store.setState({ b: 2 }));
    act(() => store.setState({ a: 1 }));
    expect(draws).toHaveBeenCalledTimes(1);
    act(() => store.setState((s) => ({ a: s.a + 1 })));
    expect(draws).toHaveBeenCalledTimes(2);
    expect(screen.getByText('2')).toBeTruthy();
  });

  it('runs listeners only for a different record, with the new and the old one', () => {
    const store = createStore<{ a: number }>(() => ({ a: 1 }));
    const seen: [number, number][] = [];
    const off = store.subscribe((s, old) => seen.push([s.a, old.a]));
    store.setState({ a: 1 });
    store.setState({ a: 2 });
    off();
    store.setState({ a: 3 });
    expect(seen).toEqual([[2, 1]]);
  });
});

describe('PageStore', () => {
  it('ends the native voice trial whenever the user leaves its section', () => {
    const leave = vi.fn(() => Promise.resolve());
    const store = createPageStore(leave);
    const { open, close } = store.getState();
    open('tryVoice');
    open('tryVoice');
    expect(leave).not.toHaveBeenCalled();
    open('voice');
    expect(leave).toHaveBeenCalledTimes(1);
    open('tryVoice');
    close();
    expect(leave).toHaveBeenCalledTimes(2);
    expect(store.getState().page).toBeNull();
  });

  it('ignores a failed leave_try_voice', async () => {
    fake.fail('leave_try_voice', 'internal');
    const store = createPageStore();
    store.getState().open('tryVoice');
    store.getState().open('menu');
    await flush();
    expect(fake.callsOf('leave_try_voice')).toHaveLength(1);
    expect(store.getState().page).toBe('menu');
  });
});

const catalog = { retrieved: '2027-01-01', languages: ['en', 'fr'], aliases: {}, regions: { en: 'US' }, origin: 'download' };

describe('CatalogStore', () => {
  it('starts with the program embedded catalog, four fields only', () => {
    expect(embeddedCatalog).toEqual({
      retrieved: languages.retrieved,
      languages: languages.languages,
      aliases: languages.aliases,
      regions: languages.regions,
    });
    expect(embeddedCatalog.retrieved).toBe('2026-12-12');
    expect(embeddedCatalog.languages).toHaveLength(78);
    expect(embeddedCatalog.aliases).toEqual({ nb: 'no' });
  });

  it('reads only after the subscription answered, once, and drops unknown keys', async () => {
    fake.defer('plugin:event|listen');
    fake.answer('language_catalog', catalog);
    const c = createCatalogStore();
    c.load();
    c.load();
    await flush();
    expect(fake.callsOf('language_catalog')).toHaveLength(0);
    fake.resolveNext('plugin:event|listen');
    await c.load();
    expect(fake.callsOf('language_catalog')).toHaveLength(1);
    expect(fake.callsOf('plugin:event|listen')).toHaveLength(1);
    const { origin: _, ...taken } = catalog;
    expect(c.current()).toEqual(taken);
  });

  it('still reads when the subscription fails, and keeps its value on a bad answer', async () => {
    fake.fail('plugin:event|listen', 'no');
    fake.answer('language_catalog', null);
    const c = createCatalogStore();
    await c.load();
    expect(c.current()).toBe(embeddedCatalog);
  });

  it.each([
    ['a good one', catalog, true],
    ['null', null, false],
    ['no languages', { ...catalog, languages: [] }, false],
    ['a number among the regions', { ...catalog, regions: { en: 1 } }, false],
    ['a list as aliases', { ...catalog, aliases: [] }, false],
    ['a date that is not text', { ...catalog, retrieved: 20270101 }, false],
  ])('shape check: %s', (_, value, ok) => expect(validCatalog(value)).toBe(ok));

  it('loads once for every reading component and redraws them when the catalog is replaced', async () => {
    fake.answer('language_catalog', catalog);
    const Dates = () => <span class="date">{useCatalog().retrieved}</span>;
    render(
      <>
        <Dates />
        <Dates />
      </>,
    );
    await act(flush);
    expect([...document.querySelectorAll('.date')].map((e) => e.textContent)).toEqual(['2027-01-01', '2027-01-01']);
    expect(fake.callsOf('language_catalog')).toHaveLength(1);
    act(() => fake.emit('languages:catalog', { ...catalog, retrieved: '2027-02-02' }));
    expect([...document.querySelectorAll('.date')].map((e) => e.textContent)).toEqual(['2027-02-02', '2027-02-02']);
  });

  it('takes each good catalog event and ignores bad ones', async () => {
    const c = createCatalogStore();
    await c.load();
    fake.emit('languages:catalog', { ...catalog, languages: [] });
    expect(c.current()).toBe(embeddedCatalog);
    fake.emit('languages:catalog', catalog);
    expect(c.current().retrieved).toBe('2027-01-01');
  });
});

describe('UpdateStatusStore', () => {
  const status = (stage: string) => ({ supported: true, stage, version: '0.3.0', progress: null, postponed: false, error: null });

  it('never lets the older answer overwrite an event', async () => {
    fake.defer('update_status');
    const u = createUpdateStatusStore();
    const loaded = u.load();
    await flush();
    fake.emit('updates:status', status('downloading'));
    fake.resolveNext('update_status', status('available'));
    await loaded;
    expect(u.store.getState().status?.stage).toBe('downloading');
  });

  it('takes a good answer and ignores bad events', async () => {
    fake.answer('update_status', status('available'));
    const u = createUpdateStatusStore();
    await u.load();
    fake.emit('updates:status', { supported: 'yes', stage: 'none' });
    fake.emit('updates:status', { supported: true, stage: 'later' });
    expect(u.store.getState().status).toEqual(status('available'));
  });

  it('tells whether an update runs or must wait', () => {
    expect([updateInProgress(null), updateInProgress(status('installing') as never), updateInProgress(status('available') as never)]).toEqual([false, true, false]);
    const s = (over: Partial<Snapshot>) => ({ translationEnabled: false, translationElapsedMs: 0, mode: 'call', settings: {}, recording: { state: 'empty', saving: false }, ...over }) as Snapshot;
    expect(updateBlockReason(s({ translationEnabled: true }))).toBe('translation');
    expect(updateBlockReason(s({ mode: 'tryVoice' }))).toBe('translation');
    expect(updateBlockReason(s({ recording: { state: 'finished', saving: false } }))).toBe('recording');
    expect(updateBlockReason(s({ recording: { state: 'empty', saving: true } }))).toBe('recording');
    expect(updateBlockReason(s({}))).toBeNull();
  });
});

describe('FavoritesToggle', () => {
  type Save = { list: string[]; resolve(): void; reject(e: unknown): void };
  function setup(saved: string[] | null, limit = 50) {
    const saves: Save[] = [];
    const errors: unknown[] = [];
    const settings: FavoritesSettings<string> = {
      toggled: (l, i) => (l.includes(i) ? l.filter((x) => x !== i) : [...l, i]),
      full: (l, i) => !l.includes(i) && l.length >= limit,
      fullCode: 'favorites_full',
      save: (list) => new Promise<void>((resolve, reject) => saves.push({ list, resolve, reject })),
    };
    return { toggle: new FavoritesToggle(saved, settings, (e) => errors.push(e)), saves, errors };
  }

  it('shows quick toggles at once and keeps them through a late snapshot of a step', () => {
    const { toggle } = setup(null);
    expect(toggle.toggle('fr')).toBe(true);
    expect(toggle.toggle('de')).toBe(true);
    expect(toggle.favorites).toEqual(['fr', 'de']);
    toggle.savedChanged(['fr']);
    expect(toggle.favorites).toEqual(['fr', 'de']);
    toggle.savedChanged(['fr', 'de']);
    expect(toggle.favorites).toEqual(['fr', 'de']);
  });

  it('lets a change made elsewhere win', () => {
    const { toggle } = setup(['en']);
    toggle.toggle('fr');
    toggle.savedChanged(['it']);
    expect(toggle.favorites).toEqual(['it']);
  });

  it('falls back to the saved list when the last save fails, and reports every failure', async () => {
    const { toggle, saves, errors } = setup(['en']);
    toggle.toggle('fr');
    toggle.toggle('de');
    saves[0].reject('settings_unavailable');
    await flush();
    expect(toggle.favorites).toEqual(['en', 'fr', 'de']);
    saves[1].reject('internal');
    await flush();
    expect(toggle.favorites).toEqual(['en']);
    expect(errors).toEqual(['settings_unavailable', 'internal']);
  });

  it('follows the saved list of each new snapshot in a component', async () => {
    const saves: string[][] = [];
    const settings: FavoritesSettings<string> = {
      toggled: (l, i) => (l.includes(i) ? l.filter((x) => x !== i) : [...l, i]),
      full: () => false,
      fullCode: 'favorites_full',
      save: (list) => (saves.push(list), new Promise(() => {})),
    };
    let toggle: (item: string) => boolean = () => false;
    function Favourites({ saved }: { saved: string[] | null }) {
      const f = useFavoritesToggle(saved, settings, () => {});
      toggle = f.toggle;
      return <span class="fav">{f.favorites.join(',')}</span>;
    }
    const shown = () => document.querySelector('.fav')!.textContent;
    const view = render(<Favourites saved={['en']} />);
    act(() => void toggle('fr'));
    act(() => void toggle('de'));
    expect(shown()).toBe('en,fr,de');
    // The same saved list again is no change; a snapshot of a step keeps the later step.
    view.rerender(<Favourites saved={['en']} />);
    view.rerender(<Favourites saved={['en', 'fr']} />);
    expect(shown()).toBe('en,fr,de');
    view.rerender(<Favourites saved={['it']} />);
    expect(shown()).toBe('it');
    expect(saves).toEqual([['en', 'fr'], ['en', 'fr', 'de']]);
  });

  it('refuses a 51st favourite with its code', () => {
    const full = Array.from({ length: 50 }, (_, i) => `l${i}`);
    const { toggle, saves, errors } = setup(full);
    expect(toggle.toggle('fr')).toBe(false);
    expect(errors).toEqual(['favorites_full']);
    expect(saves).toHaveLength(0);
    expect(toggle.toggle('l3')).toBe(true);
  });
});
