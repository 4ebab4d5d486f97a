import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { translator, useT } from '../i18n';
import { Icon } from '../shell/Icon';
import { useWatchDismiss } from '../shell/watchDismiss';
import { useCatalog } from '../stores/catalog';
import { canonicalOrSelf, languageOptions, languageRoles, type LanguagePair, type RoleSet, type Side } from './catalog';
import { LanguageConfirm } from './LanguageConfirm';
import { LanguageField } from './LanguageField';
import { LanguageMenu } from './LanguageMenu';
import { plainName } from './names';
import { useLanguageFavorites, usePairChanges, type ChangeSide } from './pairState';

/** The options of the catalog in use, named and sorted in the interface language. */
export function useLanguageOptions() {
  const t = useT();
  void t;
  const catalog = useCatalog();
  const language = translator.language;
  return useMemo(() => languageOptions(language, catalog), [language, catalog]);
}

export function LanguagePairChooser(props: {
  pair: LanguagePair | null;
  recent: string[];
  favorites: string[] | null;
  openTheirs?: number;
  confirmChanges?: boolean;
  roles?: RoleSet;
}) {
  const t = useT();
  const roles = languageRoles[props.roles ?? 'pair'];
  const options = useLanguageOptions();
  const root = useRef<HTMLDivElement>(null);
  const fields = { mine: useRef<HTMLButtonElement>(null), theirs: useRef<HTMLButtonElement>(null) };
  const swapButton = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState<Side | null>(null);

  const focusSide = (side: ChangeSide) => (side === 'swap' ? swapButton : fields[side]).current?.focus();
  const changes = usePairChanges(props.pair, props.confirmChanges ?? false, focusSide);
  const favorites = useLanguageFavorites(props.favorites);
  const shown = changes.shown;

  const openTheirs = props.openTheirs ?? 0;
  const firstOpen = useRef(true);
  useEffect(() => {
    if (firstOpen.current) {
      firstOpen.current = false;
      if (openTheirs === 0) return;
    }
    setOpen('theirs');
  }, [openTheirs]);

  const close = (refocus: boolean) => {
    const side = open;
    setOpen(null);
    if (refocus && side) fields[side].current?.focus();
  };
  useWatchDismiss(open !== null, (target) => root.current?.contains(target as Node) ?? false, (reason) => close(reason === 'escape'));

  const choose = (side: Side, code: string) => {
    setOpen(null);
    fields[side].current?.focus();
    changes.choose(side, code);
  };

  const canSwap = shown.mine !== null && shown.theirs !== null && canonicalOrSelf(shown.mine) !== canonicalOrSelf(shown.theirs);
  const directional = props.roles === 'listen' || props.roles === 'speak';

  const field = (side: Side) => (
    <LanguageField
      idPrefix={`lang-${side}`}
      label={t(roles.labels[side])}
      code={shown[side]}
      options={options}
      open={open === side}
      buttonRef={fields[side]}
      onClick={() => setOpen(open === side ? null : side)}
    />
  );

  const [first, second] = roles.order;
  return (
    <>
      <div
        class="langs"
        ref={root}
        onFocusOut={(e) => {
          if (open && !root.current?.contains(e.relatedTarget as Node | null)) close(false);
        }}
      >
        {field(first)}
        <button
          ref={swapButton}
          type="button"
          class={directional ? 'swap sens' : 'swap'}
          aria-label={t('languages.swap')}
          title={t('languages.swap')}
          disabled={!canSwap}
          onClick={() => changes.propose({ mine: shown.theirs, theirs: shown.mine }, shown.mine!, 'swap')}
        >
          {directional && <Icon name="arrow" className="sens-fl" />}
          <Icon name="swap" className="sens-inv" />
        </button>
        {field(second)}
        {open && (
          <LanguageMenu
            key={open}
            id={`lang-${open}-list`}
            label={t(roles.labels[open])}
            options={options}
            recent={props.recent}
            favorites={favorites.favorites}
            onToggleFavorite={favorites.toggle}
            selected={shown[open] === null ? null : canonicalOrSelf(shown[open]!)}
            onChoose={(code) => choose(open, code)}
            onClose={() => close(true)}
          />
        )}
      </div>
      {changes.pending && (
        <LanguageConfirm
          name={plainName(changes.pending.code, translator.language)}
          onConfirm={changes.confirm}
          onCancel={changes.cancel}
        />
      )}
    </>
  );
}
