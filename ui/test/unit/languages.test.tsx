import { act, fireEvent, render, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it } from 'vitest';
import { errorText, translator } from '../../src/i18n';
import {
  favoritesFull,
  filterLanguages,
  isFavoriteLanguage,
  languageOptions,
  menuSections,
  regionFor,
  toggleFavorite,
} from '../../src/languages/catalog';
import { Flag } from '../../src/languages/Flag';
import { LanguageMenu } from '../../src/languages/LanguageMenu';
import { LanguagePairChooser } from '../../src/languages/LanguagePairChooser';
import { embeddedCatalog } from '../../src/stores/catalog';
import { engineStore } from '../../src/stores/engine';
import type { FakeBridge } from '../fakeBridge';
import { flush, freshFake } from '../helpers';

let fake: FakeBridge;
beforeEach(() => {
  fake = freshFake();
  translator.setLanguage('en');
  engineStore.setState({ lastError: null });
});

const codes = (list: { code: string }[]) => list.map((o) => o.code);

describe('language vocabulary', () => {
  it.each([
    ['pt-BR', ['en-US'], 'BR'],
    ['fr', ['en-US', 'fr-CA'], 'CA'],
    ['fr', ['en-US'], 'FR'],
    ['zh-Hant', ['zh-TW'], 'TW'],
    ['zh-Hant', ['zh-CN'], 'TW'],
    ['zh-Hans', ['zh-CN'], 'CN'],
    ['nb', ['en-US'], null], // the alias has no entry of its own
    ['xx', ['en-US'], null],
    ['not a tag', ['en-US'], null],
  ])('regionFor %s on %j gives %s', (code, system, region) => {
    expect(regionFor(code, embeddedCatalog, system)).toBe(region);
  });

  it('names and sorts by the interface language, and finds by folded name or code start', () => {
    const en = languageOptions('en', embeddedCatalog);
    const fr = languageOptions('fr', embeddedCatalog);
    expect(en.find((o) => o.code === 'de')?.name).toBe('German');
    expect(fr.find((o) => o.code === 'de')?.name).toBe('Allemand');
    // French collation puts "É" with "E": espagnol, estonien before finnois.
    const names = fr.map((o) => o.name);
    expect(names.indexOf('Espagnol')).toBeLessThan(names.indexOf('Finnois'));
    expect(names).toEqual([...names].sort(new Intl.Collator('fr').compare));

    expect(codes(filterLanguages(en, ' fr '))).toEqual(expect.arrayContaining(['fr', 'af']));
    expect(codes(filterLanguages(en, 'fr')).every((c) => ['fr', 'af'].includes(c) || /fr/i.test(en.find((o) => o.code === c)!.name))).toBe(true);
    expect(codes(filterLanguages(fr, 'tcheque'))).toEqual(['cs']);
    expect(codes(filterLanguages(en, 'zh')).sort()).toEqual(['zh-Hans', 'zh-Hant']);
    expect(filterLanguages(en, '   ')).toBe(en);
  });

  it('counts an alias as its language in favourites, and is full at 50', () => {
    expect(isFavoriteLanguage(['nb'], 'no', embeddedCatalog)).toBe(true);
    expect(toggleFavorite(['fr', 'nb', 'no'], 'no', embeddedCatalog)).toEqual(['fr']);
    expect(toggleFavorite(['fr'], 'de', embeddedCatalog)).toEqual(['fr', 'de']);
    const fifty = Array.from({ length: 50 }, (_, i) => `x${i}`);
    expect(favoritesFull(fifty, 'de', embeddedCatalog)).toBe(true);
    expect(favoritesFull([...fifty.slice(1), 'de'], 'de', embeddedCatalog)).toBe(false);
  });

  it('builds favourite and recent sections without repeats, recent at most five', () => {
    const options = languageOptions('en', embeddedCatalog);
    const s = menuSections(options, ['nb', 'fr', 'no', 'xx'], ['fr', 'de', 'it', 'es', 'ja', 'ko', 'ru'], embeddedCatalog);
    expect(codes(s.favorites)).toEqual(['no', 'fr']);
    expect(codes(s.recent)).toEqual(['de', 'it', 'es', 'ja', 'ko']);
    expect(s.all).toBe(options);
  });

  it('shows a flag for English on an en-US system, the globe for a language without a region', () => {
    const { container } = render(
      <>
        <Flag code="en" />
        <Flag code="xx" />
      </>,
    );
    expect(container.querySelector('img.flag')?.getAttribute('alt')).toBe('');
    expect(container.querySelectorAll('svg.flag-none')).toHaveLength(1);
  });
});

describe('language menu', () => {
  const options = languageOptions('en', embeddedCatalog).filter((o) => ['de', 'en', 'fr', 'it', 'es'].includes(o.code));
  // Sorted: English, French, German, Italian, Spanish.
  function menu(over: Partial<Parameters<typeof LanguageMenu>[0]> = {}) {
    const chosen: string[] = [];
    const toggled: string[] = [];
    let closed = 0;
    const props = {
      id: 'm',
      label: 'Their language',
      options,
      recent: ['it'],
      favorites: ['fr'],
      onToggleFavorite: (c: string) => toggled.push(c),
      selected: 'de',
      onChoose: (c: string) => chosen.push(c),
      onClose: () => (closed += 1),
      ...over,
    };
    const view = render(<LanguageMenu {...props} />);
    const input = screen.getByRole('combobox');
    const active = () => input.getAttribute('aria-activedescendant');
    const key = (k: string) => fireEvent.keyDown(input, { key: k });
    return { ...view, props, input, active, key, chosen, toggled, closed: () => closed };
  }

  it('numbers the groups continuously and starts at the selected code, marked selected once', () => {
    const m = menu();
    const ids = screen.getAllByRole('option').map((o) => `${o.id}:${o.textContent}`);
    expect(ids.slice(0, 3)).toEqual(['m-0:FR French', 'm-1:IT Italian', 'm-2:EN English']);
    expect(screen.getAllByRole('group').map((g) => g.getAttribute('aria-labelledby'))).toEqual(['m-favorites', 'm-recent', 'm-all']);
    expect(m.active()).toBe('m-4'); // German in the all group
    expect(screen.getAllByRole('option', { selected: true }).map((o) => o.id)).toEqual(['m-4']);
    expect(screen.getAllByRole('option', { name: 'FR French, favorite' }).map((o) => o.id)).toEqual(['m-0', 'm-3']);
    expect(m.input).toBe(document.activeElement);
  });

  it('moves without wrapping, chooses with Enter, toggles with *, closes with Escape', () => {
    const m = menu({ selected: null });
    m.key('ArrowUp');
    expect(m.active()).toBe('m-0');
    expect(document.getElementById('m-hint')?.className).toBe('menu-hint');
    for (let i = 0; i < 10; i++) m.key('ArrowDown');
    expect(m.active()).toBe('m-6');
    m.key('*');
    m.key('Enter');
    m.key('Escape');
    expect([m.toggled, m.chosen, m.closed()]).toEqual([['es'], ['es'], 1]);
  });

  it('keeps the active code through a star toggle, in the all group at its new number', () => {
    const m = menu();
    expect(m.active()).toBe('m-4'); // German, all group
    m.rerender(<LanguageMenu {...m.props} favorites={['fr', 'de']} />);
    expect(m.active()).toBe('m-5');
    expect(document.getElementById('m-5')?.textContent).toContain('German');
    // Italian active in the recent group, then made a favourite: it moves to its first place.
    m.key('ArrowUp');
    m.key('ArrowUp');
    m.key('ArrowUp');
    expect(document.getElementById(m.active()!)?.textContent).toContain('Italian');
    m.rerender(<LanguageMenu {...m.props} favorites={['fr', 'de', 'it']} />);
    expect(m.active()).toBe('m-2');
  });

  it('filters with a highlight, resets the active option, and tells when nothing matches', () => {
    const m = menu();
    fireEvent.input(m.input, { target: { value: 'ger' } });
    expect(screen.getAllByRole('option').map((o) => o.innerHTML.match(/<mark>(.*)<\/mark>/)?.[1])).toEqual(['Ger']);
    expect(m.active()).toBe('m-0');
    fireEvent.input(m.input, { target: { value: 'qqq' } });
    expect(screen.queryAllByRole('option')).toHaveLength(0);
    expect(screen.getByText('No language matches.')).toBeTruthy();
    expect(m.active()).toBeNull();
  });
});

describe('language pair chooser', () => {
  const pair = { mine: 'en', theirs: 'fr' };
  const openTheirs = () => fireEvent.click(screen.getByRole('button', { name: /Their language/ }));
  const pick = async (name: string) => {
    openTheirs();
    fireEvent.input(screen.getByRole('combobox'), { target: { value: name } });
    fireEvent.keyDown(screen.getByRole('combobox'), { key: 'Enter' });
    await act(flush);
  };
  const shownTheirs = () => document.getElementById('lang-theirs-value')?.textContent;

  it('sends a new pair at once when not translating, and puts the old one back on failure', async () => {
    fake.fail('set_languages', 'internal');
    render(<LanguagePairChooser pair={pair} recent={[]} favorites={[]} />);
    await pick('German');
    expect(fake.callsOf('set_languages')).toEqual([{ languages: { mine: 'en', theirs: 'de' } }]);
    expect(shownTheirs()).toBe('French');
    expect(engineStore.getState().lastError).toBe('internal');
    expect(document.activeElement?.getAttribute('aria-labelledby')).toBe('lang-theirs-label lang-theirs-value');
  });

  it('asks while translating: cancel restores, confirm sends, stopping sends, the saved pair drops it', async () => {
    const view = render(<LanguagePairChooser pair={pair} recent={[]} favorites={[]} confirmChanges />);
    await pick('German');
    expect(shownTheirs()).toBe('German');
    expect(screen.getByRole('alertdialog').textContent).toContain('Switch to German?');
    expect(document.activeElement?.textContent).toBe('Keep the current one');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(shownTheirs()).toBe('French');
    expect(screen.queryByRole('alertdialog')).toBeNull();

    await pick('German');
    fireEvent.click(screen.getByRole('button', { name: 'Switch' }));
    await act(flush);
    expect(fake.callsOf('set_languages')).toEqual([{ languages: { mine: 'en', theirs: 'de' } }]);

    fake.clearCalls();
    view.rerender(<LanguagePairChooser pair={{ mine: 'en', theirs: 'de' }} recent={[]} favorites={[]} confirmChanges />);
    await pick('Italian');
    await pick('German'); // the saved pair again
    expect(screen.queryByRole('alertdialog')).toBeNull();
    await pick('Spanish');
    view.rerender(<LanguagePairChooser pair={{ mine: 'en', theirs: 'de' }} recent={[]} favorites={[]} confirmChanges={false} />);
    await act(flush);
    expect(fake.callsOf('set_languages')).toEqual([{ languages: { mine: 'en', theirs: 'es' } }]);
  });

  it('sends nothing for one side alone, and swaps only two different languages', async () => {
    const view = render(<LanguagePairChooser pair={{ mine: null, theirs: null }} recent={[]} favorites={[]} />);
    const swap = () => screen.getByRole('button', { name: 'Swap the languages' }) as HTMLButtonElement;
    await pick('German');
    expect(shownTheirs()).toBe('German');
    expect(fake.callsOf('set_languages')).toEqual([]);
    expect(swap().disabled).toBe(true);
    view.unmount();
    const same = render(<LanguagePairChooser pair={{ mine: 'nb', theirs: 'no' }} recent={[]} favorites={[]} />);
    expect(swap().disabled).toBe(true);
    same.rerender(<LanguagePairChooser pair={pair} recent={[]} favorites={[]} />);
    fireEvent.click(swap());
    await act(flush);
    expect(fake.callsOf('set_languages')).toEqual([{ languages: { mine: 'fr', theirs: 'en' } }]);
  });

  it('keeps favourites through a late snapshot and a failing second save', async () => {
    fake.defer('set_favorite_languages');
    const view = render(<LanguagePairChooser pair={pair} recent={[]} favorites={[]} />);
    openTheirs();
    const star = (name: string) => screen.getByRole('option', { name: new RegExp(name) }).querySelector('.star')!;
    fireEvent.click(star('German'));
    fireEvent.click(screen.getAllByRole('option', { name: /Italian/ }).at(-1)!.querySelector('.star')!);
    expect(fake.callsOf('set_favorite_languages')).toEqual([{ codes: ['de'] }, { codes: ['de', 'it'] }]);
    fake.resolveNext('set_favorite_languages');
    view.rerender(<LanguagePairChooser pair={pair} recent={[]} favorites={['de']} />);
    const favorites = () => [...document.querySelectorAll('[role=group]')][0].querySelectorAll('[role=option]').length;
    expect(favorites()).toBe(2);
    await act(async () => {
      fake.rejectNext('set_favorite_languages', 'internal');
      await flush();
    });
    expect(favorites()).toBe(1);
    expect(engineStore.getState().lastError).toBe('internal');
  });

  it('refuses a 51st favourite with its error text and sends nothing', () => {
    const fifty = Array.from({ length: 50 }, (_, i) => `x${i}`);
    render(<LanguagePairChooser pair={pair} recent={[]} favorites={fifty} />);
    openTheirs();
    fireEvent.keyDown(screen.getByRole('combobox'), { key: '*' });
    expect(fake.callsOf('set_favorite_languages')).toEqual([]);
    expect(errorText(engineStore.getState().lastError!)).toBe('Too many favorite languages: remove one before adding another.');
  });
});
