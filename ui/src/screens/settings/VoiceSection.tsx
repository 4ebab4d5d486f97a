import { useEffect, useId, useMemo, useRef, useState } from 'preact/hooks';
import { setFavoriteVoices, setVoice as sendVoice, voiceList, type VoiceChoice } from '../../bridge/commands';
import { knownErrorCode } from '../../bridge/errors';
import { DropdownList } from '../../controls/DropdownList';
import { ErrorNote } from '../../controls/ErrorNote';
import { SegmentedChoice } from '../../controls/SegmentedChoice';
import { errorText, Rich, translator, useT } from '../../i18n';
import { Icon } from '../../shell/Icon';
import { Note } from '../../shell/Note';
import { useWatchDismiss } from '../../shell/watchDismiss';
import { useCatalog } from '../../stores/catalog';
import { useFavoritesToggle } from '../../stores/favorites';
import type { Snapshot } from '../../stores/types';
import { record, Row, textOrNull } from './parts';
import { usePreviewPlayer, type PreviewPlayer } from './preview';
import { useSectionErrors } from './sectionErrors';
import {
  capitalized,
  genderOptions,
  knownGenders,
  languageMatches,
  lineLimit,
  readVoices,
  voiceEntry,
  voiceLines,
  voicesForLanguage,
  type Voice,
  type VoiceEntry,
} from './voices';

type StoredVoice = VoiceChoice;

function storedVoice(v: unknown): StoredVoice {
  const r = record(v);
  return r.kind === 'prebuilt' && typeof r.name === 'string' ? { kind: 'prebuilt', name: r.name } : { kind: 'reproduced' };
}

/** The key's voice list, loaded again when the key or the key in use changes; late answers of older loads are dropped. */
function useVoiceList(hasKey: boolean, active: unknown) {
  const [state, setState] = useState<{ list: Voice[] | null; error: string | null }>({ list: null, error: null });
  const [attempt, setAttempt] = useState(0);
  const load = useRef(0);
  useEffect(() => {
    load.current += 1;
    const mine = load.current;
    setState({ list: null, error: null });
    if (!hasKey) return;
    voiceList().then(
      (v) => {
        if (load.current === mine) setState({ list: readVoices(v) ?? [], error: null });
      },
      (e: unknown) => {
        if (load.current === mine) setState({ list: null, error: knownErrorCode(e) });
      },
    );
    return () => {
      load.current += 1;
    };
  }, [hasKey, active, attempt]);
  return { ...state, retry: () => setAttempt((n) => n + 1) };
}

function PreviewButton({ voice, label, player, disabled, big }: { voice: string; label: string; player: PreviewPlayer; disabled?: boolean; big?: boolean }) {
  const t = useT();
  const phase = player.preview?.voice === voice ? player.preview.phase : null;
  const text = t(phase === 'preparing' ? 'voices.cancel' : phase === 'playing' ? 'voices.stop' : 'voices.play', { values: { voice: label } });
  return (
    <button
      type="button"
      class={big ? 'voix-ecouter grand' : 'voix-ecouter'}
      aria-label={text}
      title={text}
      aria-busy={phase === 'preparing' || undefined}
      disabled={disabled && phase === null}
      data-cell="0"
      onClick={() => player.toggle(voice)}
    >
      {phase === 'preparing' ? <span class="spin" aria-hidden="true" /> : <Icon name={phase === 'playing' ? 'stop' : 'play'} filled />}
    </button>
  );
}

function describe(entry: VoiceEntry, ui: string, t: typeof translator.t): string {
  const v = entry.voice;
  const gender = entry.gender === '' ? null : knownGenders.includes(entry.gender) ? t(`voices.gender.${entry.gender}`) : (v.gender ?? '').trim();
  const language = v.languageCode ? capitalized(v.languageCode, ui) : null;
  const rest = v.description ? [v.description] : [v.accent, v.pitch];
  return [gender, language, ...rest].filter((x): x is string => typeof x === 'string' && x !== '').join(' · ');
}

/** A row group's title, as a header row of the grid (a grid holds rows only). */
function GroupTitle({ id, text }: { id: string; text: string }) {
  return (
    <div role="row" class="voix-titre">
      <span role="columnheader" aria-colspan={3} id={id}>
        {text}
      </span>
    </div>
  );
}

interface GridProps {
  favorites: VoiceEntry[];
  all: VoiceEntry[];
  chosen: string | null;
  favoriteNames: string[];
  player: PreviewPlayer;
  previewsDisabled: boolean;
  onChoose: (name: string) => void;
  onStar: (name: string) => void;
  search: () => HTMLInputElement | null;
}

function VoiceGrid(props: GridProps) {
  const t = useT();
  const grid = useRef<HTMLDivElement>(null);
  const [stop, setStop] = useState<{ row: string; cell: number } | null>(null);
  const rows = [...props.favorites.map((e) => `f:${e.voice.name}`), ...props.all.map((e) => `a:${e.voice.name}`)];
  const tabStop = stop && rows.includes(stop.row) ? stop : rows.length > 0 ? { row: rows[0], cell: 1 } : null;

  const cellOf = (row: string, cell: number) => {
    const line = [...(grid.current?.querySelectorAll<HTMLElement>('[data-row]') ?? [])].find((r) => r.dataset.row === row);
    return line?.querySelector<HTMLElement>(`[data-cell="${cell}"]`) ?? null;
  };
  const keyDown = (e: KeyboardEvent) => {
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    const target = (e.target as HTMLElement).closest<HTMLElement>('[data-cell]');
    const row = target?.closest<HTMLElement>('[data-row]')?.dataset.row ?? null;
    const at = row === null ? -1 : rows.indexOf(row);
    const cell = target ? Number(target.dataset.cell) : 1;
    let to: [number, number] | 'search' | null = null;
    switch (e.key) {
      case 'ArrowDown':
        to = at < 0 ? [0, 1] : [Math.min(rows.length - 1, at + 1), cell];
        break;
      case 'ArrowUp':
        to = at <= 0 ? 'search' : [at - 1, cell];
        break;
      case 'ArrowLeft':
        to = at < 0 ? null : [at, Math.max(0, cell - 1)];
        break;
      case 'ArrowRight':
        to = at < 0 ? null : [at, Math.min(2, cell + 1)];
        break;
      case 'Home':
        to = [0, cell];
        break;
      case 'End':
        to = [rows.length - 1, cell];
        break;
      default:
        return;
    }
    if (to === null || rows.length === 0) return;
    e.preventDefault();
    if (to === 'search') return props.search()?.focus();
    let el = cellOf(rows[to[0]], to[1]);
    // A disabled preview cannot take focus: the name cell stands in.
    if (el instanceof HTMLButtonElement && el.disabled) el = cellOf(rows[to[0]], 1);
    el?.focus();
  };
  const focusIn = (e: FocusEvent) => {
    const target = (e.target as HTMLElement).closest<HTMLElement>('[data-cell]');
    const row = target?.closest<HTMLElement>('[data-row]')?.dataset.row;
    if (target && row) setStop({ row, cell: Number(target.dataset.cell) });
  };

  const group = (key: string, entries: VoiceEntry[]) =>
    entries.map((entry) => {
      const name = entry.voice.name;
      const row = `${key}:${name}`;
      const chosen = name === props.chosen;
      const star = props.favoriteNames.includes(name);
      const description = describe(entry, translator.language, t);
      const tab = (cell: number) => (tabStop && tabStop.row === row && tabStop.cell === cell ? 0 : -1);
      return (
        <div key={row} role="row" class="voix-ligne" data-row={row}>
          <span role="gridcell" ref={(c) => c?.firstElementChild?.setAttribute('tabindex', String(tab(0)))}>
            <PreviewButton voice={name} label={entry.label} player={props.player} disabled={props.previewsDisabled} />
          </span>
          <span role="gridcell">
            <button type="button" class="voix-choix" aria-pressed={chosen} title={description} tabIndex={tab(1)} data-cell="1" onClick={() => props.onChoose(name)}>
              <span class="voix-nom">
                <strong>{entry.label}</strong>
                <small>{description}</small>
              </span>
              {chosen && <Icon name="check" />}
            </button>
          </span>
          <span role="gridcell">
            <button
              type="button"
              class={star ? 'star on' : 'star'}
              aria-label={t('voices.favorite', { values: { voice: entry.label } })}
              aria-pressed={star}
              title={t(star ? 'voices.favoriteRemove' : 'voices.favoriteAdd')}
              tabIndex={tab(2)}
              data-cell="2"
              onClick={() => props.onStar(name)}
            >
              <Icon name="star" filled={star} />
            </button>
          </span>
        </div>
      );
    });

  const ids = useId();
  return (
    <div role="grid" aria-label={t('voices.list')} class="voix-grille" ref={grid} onKeyDown={keyDown} onFocusIn={focusIn}>
      {props.favorites.length > 0 ? (
        <>
          <div role="rowgroup" aria-labelledby={`${ids}-f`}>
            <GroupTitle id={`${ids}-f`} text={t('voices.favorites')} />
            {group('f', props.favorites)}
          </div>
          <div role="rowgroup" aria-labelledby={`${ids}-a`}>
            <GroupTitle id={`${ids}-a`} text={t('voices.all')} />
            {group('a', props.all)}
          </div>
        </>
      ) : (
        <div role="rowgroup">{group('a', props.all)}</div>
      )}
    </div>
  );
}

interface PanelProps {
  list: Voice[] | null;
  target: string | null;
  chosen: string | null;
  favorites: string[];
  player: PreviewPlayer;
  previewsDisabled: boolean;
  searchRef: { current: HTMLInputElement | null };
  onChoose: (name: string) => void;
  onStar: (name: string) => void;
}

function VoiceListPanel(props: PanelProps) {
  const t = useT();
  const catalog = useCatalog();
  const ui = translator.language;
  const panel = useRef<HTMLDivElement>(null);
  const [gender, setGender] = useState<string | null>(null);
  const [accent, setAccent] = useState<string | null>(null);
  const [query, setQuery] = useState('');
  const kept = useMemo(() => voicesForLanguage(props.list ?? [], props.target, props.chosen, catalog), [props.list, props.target, props.chosen, catalog]);
  const entries = useMemo(() => {
    const collator = new Intl.Collator(ui);
    return kept.voices.map((v) => voiceEntry(v, ui)).sort((a, b) => collator.compare(a.label, b.label));
  }, [kept, ui]);
  const genders = useMemo(() => genderOptions(entries), [entries]);
  const accents = useMemo(() => {
    const codes = new Set<string>();
    for (const e of entries) {
      const code = e.voice.languageCode;
      if (code && (!props.target || languageMatches(code, props.target, catalog))) codes.add(code);
    }
    const collator = new Intl.Collator(ui);
    return [...codes].map((c) => ({ value: c, label: capitalized(c, ui) })).sort((a, b) => collator.compare(a.label, b.label));
  }, [entries, props.target, catalog, ui]);
  const shownGender = gender !== null && genders.includes(gender) ? gender : null;
  const shownAccent = accent !== null && accents.some((a) => a.value === accent) ? accent : null;
  const lines = useMemo(
    () => voiceLines(entries, { gender: shownGender, accent: shownAccent, query }, props.chosen, props.favorites),
    [entries, shownGender, shownAccent, query, props.chosen, props.favorites],
  );

  const { preview, stopOthers } = props.player;
  useEffect(() => {
    if (!preview) return;
    const shown = [...lines.favorites, ...lines.all].some((e) => e.voice.name === preview.voice);
    if (!shown) stopOthers(props.chosen);
  }, [lines, preview?.voice]);
  useEffect(() => {
    panel.current?.scrollIntoView?.({ block: 'nearest' });
  }, [lines]);

  const note = props.list === null ? t('voices.loading') : lines.total === 0 ? t('voices.noMatch') : lines.total > lineLimit ? t('voices.refine', { values: { shown: lineLimit, total: lines.total } }) : null;
  const ids = useId();
  return (
    <div class="voix-menu menu" role="dialog" aria-label={t('voices.list')} ref={panel}>
      {kept.other && props.target && <p class="menu-hint">{t('voices.otherLanguages', { values: { language: capitalized(props.target, ui) } })}</p>}
      {(genders.length >= 2 || accents.length >= 2) && (
        <div class="voix-filtres">
          {genders.length >= 2 && (
            <SegmentedChoice
              className="voix-type"
              label={t('voices.genderFilter')}
              value={shownGender ?? 'any'}
              onChange={(v) => setGender(v === 'any' ? null : v)}
              options={[
                { value: 'any', label: t('voices.anyGender') },
                ...genders.map((g) => ({ value: g, label: knownGenders.includes(g) ? t(`voices.gender.${g}`) : g })),
              ]}
            />
          )}
          {accents.length >= 2 && (
            <>
              <span class="sr-only-text" id={`${ids}-accent`}>
                {t('voices.accentFilter')}
              </span>
              <DropdownList
                className="accents"
                labelledBy={`${ids}-accent`}
                value={shownAccent ?? 'any'}
                onChange={(v) => setAccent(v === 'any' ? null : v)}
                options={[{ value: 'any', label: t('voices.anyAccent') }, ...accents]}
              />
            </>
          )}
        </div>
      )}
      <label class="search">
        <Icon name="search" />
        <input
          ref={(el) => {
            props.searchRef.current = el;
          }}
          type="search"
          aria-label={t('voices.search')}
          placeholder={t('voices.search')}
          value={query}
          autocomplete="off"
          spellcheck={false}
          onInput={(e) => setQuery((e.currentTarget as HTMLInputElement).value)}
        />
      </label>
      <div class="list">
        <VoiceGrid
          favorites={lines.favorites}
          all={lines.all}
          chosen={props.chosen}
          favoriteNames={props.favorites}
          player={props.player}
          previewsDisabled={props.previewsDisabled}
          onChoose={props.onChoose}
          onStar={props.onStar}
          search={() => props.searchRef.current}
        />
      </div>
      {note && (
        <p class="menu-hint" role="status">
          {note}
        </p>
      )}
    </div>
  );
}

interface ChooserProps {
  list: Voice[] | null;
  target: string | null;
  chosen: string | null;
  favorites: string[];
  disabled: boolean;
  previewsDisabled: boolean;
  labelledBy: string;
  player: PreviewPlayer;
  onChoose: (name: string) => void;
  onStar: (name: string) => boolean;
}

function VoiceChooser(props: ChooserProps) {
  const t = useT();
  const ids = useId();
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const search = useRef<HTMLInputElement | null>(null);
  const [open, setOpen] = useState(props.chosen === null);
  const [justChosen, setJustChosen] = useState<string | null>(null);
  const focusSearch = useRef(false);
  const starred = useRef(false);
  const shown = open && !props.disabled;
  const current = justChosen ?? props.chosen;
  const label = props.chosen === null ? null : (props.list?.find((v) => v.name === props.chosen)?.displayName || props.chosen);

  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) button.current?.focus();
  };
  useWatchDismiss(shown, (target) => root.current?.contains(target as Node) ?? false, (reason) => close(reason === 'escape'));
  useEffect(() => {
    if (shown && focusSearch.current) search.current?.focus();
    focusSearch.current = false;
  }, [shown]);
  useEffect(() => {
    if (!shown || props.list === null) props.player.stopOthers(current);
  }, [shown, props.list, current]);
  useEffect(() => () => props.player.stop(), []);
  useEffect(() => {
    if (starred.current && !root.current?.contains(document.activeElement)) search.current?.focus({ preventScroll: true });
    starred.current = false;
  }, [props.favorites.join('\n')]);

  const choose = (name: string) => {
    close(true);
    setJustChosen(name);
    if (name !== props.chosen) props.onChoose(name);
  };
  return (
    <div
      class="voix-choisie"
      ref={root}
      onFocusOut={(e) => {
        const next = e.relatedTarget as Node | null;
        if (shown && next && !root.current?.contains(next)) setOpen(false);
      }}
    >
      <button
        ref={button}
        type="button"
        class={shown ? 'sel sm open' : 'sel sm'}
        aria-haspopup="dialog"
        aria-expanded={shown}
        aria-labelledby={`${props.labelledBy} ${ids}-text`}
        disabled={props.disabled}
        onClick={() => {
          if (shown) return close(false);
          setJustChosen(null);
          focusSearch.current = true;
          setOpen(true);
        }}
      >
        <Icon name="speaker" />
        <span class="sel-t" id={`${ids}-text`}>
          {label ?? t('voices.choose')}
        </span>
        <Icon name="chev" />
      </button>
      {props.chosen !== null && (
        <PreviewButton voice={props.chosen} label={label ?? props.chosen} player={props.player} disabled={props.previewsDisabled} big />
      )}
      {shown && (
        <VoiceListPanel
          list={props.list}
          target={props.target}
          chosen={current}
          favorites={props.favorites}
          player={props.player}
          previewsDisabled={props.previewsDisabled}
          searchRef={search}
          onChoose={choose}
          onStar={(name) => {
            starred.current = props.onStar(name);
          }}
        />
      )}
    </div>
  );
}

const favoriteLimit = 50;
const readNames = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

export function VoiceSection({ snapshot, onKey, onTryVoice }: { snapshot: Snapshot; onKey: () => void; onTryVoice: () => void }) {
  const t = useT();
  const errors = useSectionErrors();
  const player = usePreviewPlayer();
  const hasKey = snapshot.apiKeyPresent === true;
  const active = record(snapshot.apiKeys).active;
  const { list, error: listError, retry } = useVoiceList(hasKey, active);
  const stored = storedVoice(snapshot.settings.voiceOutbound);
  const storedName = stored.kind === 'prebuilt' ? stored.name : null;
  const [picked, setPicked] = useState<'reproduced' | 'prebuilt' | null>(null);
  const kind = stored.kind === 'prebuilt' || picked === 'prebuilt' ? 'prebuilt' : 'reproduced';
  const pair = record(snapshot.settings.languages);
  const target = textOrNull(pair.theirs);
  const attempts = useRef(0);
  const { favorites, toggle } = useFavoritesToggle<string>(
    readNames(snapshot.settings.favoriteVoices),
    {
      toggled: (l, n) => (l.includes(n) ? l.filter((x) => x !== n) : [...l, n]),
      full: (l, n) => !l.includes(n) && l.length >= favoriteLimit,
      fullCode: 'favorite_voices_full',
      save: (names) => setFavoriteVoices(names),
    },
    (failure) => errors.fail(knownErrorCode(failure)),
  );

  const choose = (voice: StoredVoice) => {
    attempts.current += 1;
    const mine = attempts.current;
    void errors.run(() => sendVoice(voice)).then((ok) => {
      // A failed latest attempt leaves the stored voice: only its sample may go on.
      if (!ok && mine === attempts.current) player.stopOthers(storedName);
    });
  };
  const pickKind = (k: 'reproduced' | 'prebuilt') => {
    setPicked(k);
    if (k === 'prebuilt') return;
    player.stopOthers(null);
    if (stored.kind !== 'reproduced') choose({ kind: 'reproduced' });
  };
  const notListed = storedName !== null && list !== null && !list.some((v) => v.name === storedName);
  const mine = textOrNull(pair.mine);
  const previewError = player.error;
  return (
    <section class="reg-section">
      <h1>{t('settings.nav.voice')}</h1>
      <p class="intro">{t('voices.intro')}</p>
      <ErrorNote code={errors.error} onDismiss={errors.clear} />
      {previewError &&
        (previewError === 'voice_unknown' || previewError === 'configuration_rejected' ? (
          <Note tone="warn" role="alert" onDismiss={player.clearError}>
            {t(previewError === 'voice_unknown' ? 'voices.noPreview' : 'voices.previewRefused')}
          </Note>
        ) : (
          <ErrorNote code={previewError} onDismiss={player.clearError} />
        ))}
      {!hasKey ? (
        <Note>
          {t('voices.noKey')}{' '}
          <button type="button" class="lien" onClick={onKey}>
            {t('voices.addKey')}
          </button>
        </Note>
      ) : (
        listError && (
          <Note tone="err" role="alert">
            <p>{t('voices.listError')}</p>
            <p>
              {errorText(listError)}{' '}
              <button type="button" class="lien" onClick={retry}>
                {t('voices.retry')}
              </button>
            </p>
          </Note>
        )
      )}
      <h2>{t('voices.outbound.heading')}</h2>
      <div class="group">
        <Row title={t('voices.outbound.title')} hint={t('voices.outbound.hint')}>
          {(ids) => (
            <SegmentedChoice
              className="deux"
              labelledBy={ids.title}
              value={kind}
              onChange={pickKind}
              options={[
                { value: 'reproduced', label: t('voices.outbound.own'), icon: 'mic' },
                { value: 'prebuilt', label: t('voices.fromList'), icon: 'speaker' },
              ]}
            />
          )}
        </Row>
        {kind === 'prebuilt' && (
          <Row title={t('voices.chosen')} hint={t('voices.chosenHint')}>
            {(ids) => (
              <VoiceChooser
                list={list}
                target={target}
                chosen={storedName}
                favorites={favorites}
                disabled={!hasKey || listError !== null}
                previewsDisabled={!hasKey || notListed}
                labelledBy={ids.title}
                player={player}
                onChoose={(name) => choose({ kind: 'prebuilt', name })}
                onStar={(name) => {
                  errors.clear();
                  return toggle(name);
                }}
              />
            )}
          </Row>
        )}
      </div>
      {notListed && <Note tone="warn">{t('voices.notListed', { values: { voice: storedName } })}</Note>}
      {mine !== null && target !== null && mine === target && <Note className="bandeau">{t('call.sameLanguage')}</Note>}
      {hasKey && <p class="pied">{t(active === 'paid' ? 'voices.costPaid' : 'voices.costFree')}</p>}
      <p class="pied">
        <Rich
          k="voices.tryIt"
          tags={{
            go: (text) => (
              <button type="button" class="lien" onClick={onTryVoice}>
                {text}
              </button>
            ),
          }}
        />
      </p>
    </section>
  );
}
