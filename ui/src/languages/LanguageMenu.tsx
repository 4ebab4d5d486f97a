import { useEffect, useReducer, useRef, useState } from 'preact/hooks';
import { useT } from '../i18n';
import { Icon } from '../shell/Icon';
import { Flag } from './Flag';
import { foldForSearch, filterLanguages, isFavoriteLanguage, menuSections, type LanguageOption } from './catalog';

type Group = 'favorites' | 'recent' | 'all' | 'match';
interface Entry {
  option: LanguageOption;
  group: Group;
}

export interface LanguageMenuProps {
  id: string;
  label: string;
  options: LanguageOption[];
  recent: string[];
  favorites: string[];
  onToggleFavorite?: (code: string) => void;
  selected: string | null;
  onChoose: (code: string) => void;
  onClose: () => void;
}

/** The name with the searched part marked, when folding kept the name's length. */
function Highlighted({ name, query }: { name: string; query: string }) {
  const q = foldForSearch(query.trim());
  const folded = foldForSearch(name);
  const at = q ? folded.indexOf(q) : -1;
  if (at < 0 || folded.length !== name.length) return <>{name}</>;
  return (
    <>
      {name.slice(0, at)}
      <mark>{name.slice(at, at + q.length)}</mark>
      {name.slice(at + q.length)}
    </>
  );
}

const firstPlace = (entries: Entry[], code: string | null) => Math.max(0, entries.findIndex((e) => e.option.code === code));

/** A searchable list of languages with favourite, recent and all groups. */
export function LanguageMenu(props: LanguageMenuProps) {
  const t = useT();
  const { id, options, selected } = props;
  const canToggle = props.onToggleFavorite !== undefined;
  const [query, setQuery] = useState('');
  const [hintShown, setHintShown] = useState(false);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);

  const searching = query.trim() !== '';
  const sections = menuSections(options, props.favorites, props.recent);
  const entries: Entry[] = searching
    ? filterLanguages(options, query).map((option) => ({ option, group: 'match' as const }))
    : [
        ...sections.favorites.map((option) => ({ option, group: 'favorites' as const })),
        ...sections.recent.map((option) => ({ option, group: 'recent' as const })),
        ...sections.all.map((option) => ({ option, group: 'all' as const })),
      ];
  const groupsKey = searching ? `?${query}` : [...sections.favorites, ...sections.recent].map((o) => o.code).join(' ');

  // The active option: reset by a query change, kept on its code when a star changes the groups.
  const state = useRef<{ active: number; key: string; entries: Entry[] } | null>(null);
  if (state.current === null) {
    state.current = { active: firstPlace(entries, selected), key: groupsKey, entries };
  } else if (state.current.key !== groupsKey) {
    const was = state.current.entries[state.current.active];
    let active: number;
    if (searching) active = 0;
    else if (state.current.key.startsWith('?') || !was) active = firstPlace(entries, selected);
    else if (was.group === 'all') active = entries.findIndex((e) => e.group === 'all' && e.option.code === was.option.code);
    else active = firstPlace(entries, was.option.code);
    state.current = { active: Math.max(0, active), key: groupsKey, entries };
  } else {
    state.current.entries = entries;
  }
  const active = Math.min(state.current.active, Math.max(0, entries.length - 1));
  const setActive = (n: number) => {
    if (state.current && state.current.active !== n) {
      state.current.active = n;
      redraw(0);
    }
  };

  useEffect(() => input.current?.focus(), []);
  useEffect(() => {
    const el = list.current?.querySelector<HTMLElement>(`[id="${id}-${active}"]`);
    el?.scrollIntoView?.({ block: 'nearest' });
  }, [active, id]);

  const selectedAt = entries.findIndex((e) => e.option.code === selected);
  const toggle = (code: string) => props.onToggleFavorite?.(code);

  const keyDown = (e: KeyboardEvent) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      setHintShown(true);
      const next = e.key === 'ArrowDown' ? Math.min(entries.length - 1, active + 1) : Math.max(0, active - 1);
      setActive(Math.max(0, next));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      const entry = entries[active];
      if (entry) props.onChoose(entry.option.code);
    } else if (e.key === '*' && canToggle) {
      e.preventDefault();
      const entry = entries[active];
      if (entry) toggle(entry.option.code);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      props.onClose();
    }
  };

  const row = (entry: Entry, n: number) => {
    const { option } = entry;
    const favorite = isFavoriteLanguage(props.favorites, option.code);
    return (
      <div
        key={`${entry.group}-${option.code}`}
        id={`${id}-${n}`}
        role="option"
        class={n === active ? 'opt active' : 'opt'}
        aria-selected={n === selectedAt}
        aria-label={favorite ? `${option.badge} ${t('languages.favorite', { values: { name: option.name } })}` : undefined}
        onMouseEnter={() => setActive(n)}
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => props.onChoose(option.code)}
      >
        <Flag code={option.code} region={option.region} />
        <span class="code">{option.badge}</span>{' '}
        <span class="opt-t">
          <Highlighted name={option.name} query={query} />
        </span>
        {option.code === selected && <Icon name="check" />}
        {canToggle && (
          // Not a button: a control inside an option would be a second focus stop for assistive
          // technology; the key "*" does the same from the search field.
          <span
            class={favorite ? 'star on' : 'star'}
            aria-hidden="true"
            title={t(favorite ? 'languages.favoriteRemove' : 'languages.favoriteAdd')}
            onClick={(e) => {
              e.stopPropagation();
              toggle(option.code);
            }}
          >
            <Icon name="star" filled={favorite} />
          </span>
        )}
      </div>
    );
  };

  let n = 0;
  const group = (name: 'favorites' | 'recent' | 'all', items: LanguageOption[]) =>
    items.length === 0 ? null : (
      <div role="group" aria-labelledby={`${id}-${name}`} key={name}>
        <h4 role="presentation" id={`${id}-${name}`}>
          {t(`languages.${name}`)}
        </h4>
        {items.map((option) => row({ option, group: name }, n++))}
      </div>
    );

  return (
    <div class="menu">
      <label class="search">
        <Icon name="search" />
        <input
          ref={input}
          type="text"
          role="combobox"
          aria-expanded="true"
          aria-autocomplete="list"
          aria-controls={id}
          aria-label={t('languages.search')}
          placeholder={t('languages.search')}
          aria-activedescendant={entries.length > 0 ? `${id}-${active}` : undefined}
          aria-keyshortcuts={canToggle ? '*' : undefined}
          aria-describedby={canToggle ? `${id}-hint` : undefined}
          value={query}
          onInput={(e) => setQuery((e.target as HTMLInputElement).value)}
          onKeyDown={keyDown}
        />
      </label>
      <div class="list" role="listbox" id={id} aria-label={props.label} ref={list}>
        {searching
          ? entries.map((entry, i) => row(entry, i))
          : [group('favorites', sections.favorites), group('recent', sections.recent), group('all', sections.all)]}
      </div>
      {searching && entries.length === 0 && <p class="empty">{t('languages.noMatch')}</p>}
      {canToggle && (
        <p id={`${id}-hint`} class={hintShown ? 'menu-hint' : 'sr-only-text'}>
          {t('languages.favoriteHint', { values: { key: '*' } })}
        </p>
      )}
    </div>
  );
}
