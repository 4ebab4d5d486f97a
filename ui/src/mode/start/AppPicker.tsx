import { useEffect, useRef, useState } from 'preact/hooks';
import { appIcon } from '../../bridge/commands';
import { useT } from '../../i18n';
import { Dialog } from '../../shell/Dialog';
import { Icon } from '../../shell/Icon';
import { Note } from '../../shell/Note';
import { ownIcon, type AppEntry } from './model';

/** Asks each entry's icon once while the picker stands; an answer for an entry that left is dropped. */
function useAppIcons(entries: AppEntry[]): Record<string, string> {
  const [icons, setIcons] = useState<Record<string, string>>({});
  const asked = useRef(new Set<string>());
  const listed = useRef(new Set<string>());
  const ids = entries.map((e) => e.id);
  const key = JSON.stringify(ids);
  useEffect(() => {
    listed.current = new Set(ids);
    for (const id of [...asked.current]) {
      if (listed.current.has(id)) continue;
      asked.current.delete(id);
      setIcons(({ [id]: _gone, ...rest }) => rest);
    }
    for (const id of ids) {
      if (asked.current.has(id)) continue;
      asked.current.add(id);
      appIcon(id).then(
        (answer) => {
          if (listed.current.has(id) && ownIcon(answer)) setIcons((all) => ({ ...all, [id]: answer }));
        },
        () => {},
      );
    }
  }, [key]);
  // Nothing that answers after the picker closed lands.
  useEffect(() => () => listed.current.clear(), []);
  return icons;
}

function AppIcon({ entry, src }: { entry: AppEntry; src: string | undefined }) {
  if (src) return <img class="ico own" src={src} alt="" width={28} height={28} />;
  return <span class={entry.isBrowser ? 'ico web' : 'ico'}>{entry.isBrowser ? <Icon name="globe" /> : <Icon name="speaker" />}</span>;
}

const moves: Record<string, 'prev' | 'next' | 'first' | 'last'> = {
  ArrowLeft: 'prev',
  ArrowUp: 'prev',
  ArrowRight: 'next',
  ArrowDown: 'next',
  Home: 'first',
  End: 'last',
};

/** The entry a key chooses, with wrap-around; with no current entry, next is the first and previous the last. */
export function movedTo(at: number, count: number, move: 'prev' | 'next' | 'first' | 'last'): number {
  if (move === 'first') return 0;
  if (move === 'last') return count - 1;
  if (at < 0) return move === 'next' ? 0 : count - 1;
  return (at + (move === 'next' ? 1 : count - 1)) % count;
}

export function AppPicker(props: {
  need: 'call' | 'listen';
  entries: AppEntry[];
  current: string | null;
  offerWithout: boolean;
  onClose: () => void;
  onStart: (id: string) => void;
  onStartWithout: () => void;
}) {
  const t = useT();
  const { entries, need } = props;
  const [picked, setPicked] = useState<string | null>(null);
  const icons = useAppIcons(entries);
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const focusRef = useRef<HTMLButtonElement>(null);
  const selected = picked ?? props.current;
  const at = entries.findIndex((e) => e.id === selected);
  const chosen = at >= 0 ? entries[at] : null;
  const tabbable = at >= 0 ? at : 0;

  const choose = (index: number) => {
    setPicked(entries[index].id);
    buttons.current[index]?.focus();
  };
  const keyDown = (e: KeyboardEvent) => {
    const move = moves[e.key];
    if (!move || entries.length === 0) return;
    e.preventDefault();
    choose(movedTo(at, entries.length, move));
  };
  const initialFocus = entries.length > 0 ? focusRef : undefined;

  return (
    <Dialog title={t('apps.pick')} onClose={props.onClose} initialFocus={initialFocus}>
      {entries.length === 0 ? (
        <p class="apppick-empty">{t(need === 'call' ? 'audio.callAppEmpty' : 'listen.empty')}</p>
      ) : (
        <div class="apppick" role="radiogroup" aria-label={t('apps.pick')} onKeyDown={keyDown}>
          {entries.map((entry, i) => (
            <button
              type="button"
              key={entry.id}
              role="radio"
              aria-checked={i === at}
              class={i === at ? 'app on' : 'app'}
              tabIndex={i === tabbable ? 0 : -1}
              ref={(el) => {
                buttons.current[i] = el;
                if (i === tabbable) focusRef.current = el;
              }}
              onClick={() => choose(i)}
            >
              <AppIcon entry={entry} src={icons[entry.id]} />
              <span class="tx">
                <strong>{entry.displayName}</strong>
                {entry.silent && <small>{t('apps.muted')}</small>}
              </span>
              <span class="radio" aria-hidden="true" />
            </button>
          ))}
        </div>
      )}
      {chosen?.isBrowser && (
        <Note tone="warn" className="apps-browser">
          <p>
            <strong>{t('listen.browserWarningTitle')}</strong> {t('listen.browserWarning')}
          </p>
        </Note>
      )}
      <div class="apppick-actions">
        <button type="button" class="btn sec" onClick={props.onClose}>
          {t('common.cancel')}
        </button>
        {props.offerWithout && (
          <button type="button" class="btn ghost" onClick={props.onStartWithout}>
            {t('apps.launchWithout')}
          </button>
        )}
        <button type="button" class="btn" disabled={!chosen} onClick={() => chosen && props.onStart(chosen.id)}>
          <Icon name="power" />
          {t('apps.launch')}
        </button>
      </div>
    </Dialog>
  );
}
