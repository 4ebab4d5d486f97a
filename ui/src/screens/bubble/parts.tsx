// The bubble's small parts: level meter, power buttons, language buttons and panel.
import type { ComponentChildren, Ref } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { subscribeActivity, type Direction } from '../../bridge/subscriptions';
import { translator, useT } from '../../i18n';
import { canonicalOrSelf, languageRoles, titleName, type LanguageOption, type LanguagePair, type RoleSet, type Side } from '../../languages/catalog';
import { LanguageConfirm } from '../../languages/LanguageConfirm';
import { LanguageMenu } from '../../languages/LanguageMenu';
import { plainName } from '../../languages/names';
import type { PendingChange } from '../../languages/pairState';
import { Icon } from '../../shell/Icon';
import { LevelSmoother, recentLevel } from '../../status/level';
import { onVisibility, pageHidden } from '../../status/visibility';

const bars: [number, number][] = [
  [0.5, 8],
  [5, 13],
  [9.5, 18],
  [14, 13],
  [18.5, 8],
];

/** Five bars that follow the sound while moving; half height when still. */
export function LevelMeter({ moving }: { moving: boolean }) {
  const svg = useRef<SVGSVGElement>(null);
  useEffect(() => {
    const el = svg.current;
    if (!el || !moving || window.matchMedia('(prefers-reduced-motion: reduce)').matches) return;
    const smoother = new LevelSmoother();
    const levels: Record<Direction, number> = { outbound: 0, inbound: 0 };
    const timers: Partial<Record<Direction, ReturnType<typeof setTimeout>>> = {};
    let frame: number | null = null;
    let last: number | null = null;
    const tick = (t: number) => {
      frame = null;
      if (pageHidden()) return;
      smoother.advance(last === null ? 0 : Math.min(100, Math.max(0, t - last)));
      last = t;
      el.style.setProperty('--niveau', smoother.value.toFixed(3));
      if (smoother.value === 0 && smoother.target === 0) last = null;
      else frame = requestAnimationFrame(tick);
    };
    const aim = () => {
      smoother.target = Math.max(levels.outbound, levels.inbound);
      if (frame === null && !pageHidden() && (smoother.target > 0 || smoother.value > 0)) frame = requestAnimationFrame(tick);
    };
    // Hidden, the meter stops; shown again, it goes on from where the sound is then.
    const stopVisibility = onVisibility((hidden) => {
      if (!hidden) return aim();
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
    });
    const stop = subscribeActivity((direction, batch) => {
      levels[direction] = Math.max(recentLevel(batch.captured), recentLevel(batch.played));
      clearTimeout(timers[direction]);
      timers[direction] = setTimeout(() => {
        levels[direction] = 0;
        aim();
      }, 300);
      aim();
    });
    return () => {
      stop();
      stopVisibility();
      if (frame !== null) cancelAnimationFrame(frame);
      Object.values(timers).forEach((t) => clearTimeout(t));
      el.style.removeProperty('--niveau');
    };
  }, [moving]);
  return (
    <svg ref={svg} class="co" viewBox="0 0 22 18" width="22" height="18" aria-hidden="true" focusable="false">
      {bars.map(([x, h]) => (
        <rect key={x} x={x} y={9 - h / 2} width="2.5" height={h} rx="1.25" />
      ))}
    </svg>
  );
}

export function PowerButtons(props: { opensMain: boolean; translating: boolean; onPower: () => void; onMain: () => void }) {
  const t = useT();
  if (props.opensMain) {
    return (
      <button type="button" class="pb start" aria-label={t('bubble.openMain')} title={t('bubble.openMain')} onClick={props.onMain}>
        <Icon name="ext" />
      </button>
    );
  }
  const label = t(props.translating ? 'call.stopLabel' : 'call.startLabel');
  return (
    <>
      <button type="button" class={props.translating ? 'pb stop' : 'pb start'} aria-label={label} title={label} onClick={props.onPower}>
        <Icon name={props.translating ? 'stop' : 'power'} />
      </button>
      <button type="button" class="retour" aria-label={t('bubble.backToMain')} title={t('bubble.backToMain')} onClick={props.onMain}>
        <Icon name="ext" />
      </button>
    </>
  );
}

export function BubbleLanguageButton(props: {
  side: Side;
  code: string | null;
  open: boolean;
  direction: Direction | null;
  onToggle: () => void;
  buttonRef: Ref<HTMLButtonElement>;
  extraClass?: string;
  /** The badge text the button shows; the name starts with it, so it can be spoken to. */
  visible: string | null;
  children: ComponentChildren;
}) {
  const t = useT();
  const { side, code } = props;
  const language = code ? titleName(code, translator.language) : '';
  let label: string;
  if (props.direction) {
    const roles = languageRoles[props.direction === 'inbound' ? 'listen' : 'speak'];
    const role = t(roles.labels[side]);
    label = code ? t('bubble.changeRole', { values: { role, language } }) : t('bubble.chooseRole', { values: { role } });
  } else {
    const key = side === 'mine' ? 'Mine' : 'Theirs';
    label = code ? t(`bubble.change${key}`, { values: { language } }) : t(`bubble.choose${key}`);
  }
  return (
    <button
      ref={props.buttonRef}
      type="button"
      class={['lb', props.extraClass].filter(Boolean).join(' ')}
      data-lang-side={side}
      aria-label={props.visible ? `${props.visible}, ${label}` : label}
      title={label}
      aria-haspopup="listbox"
      aria-expanded={props.open}
      aria-controls={props.open ? `bulle-lang-${side}-list` : undefined}
      onClick={props.onToggle}
    >
      {props.children}
    </button>
  );
}

export function BubbleLanguagePanel(props: {
  open: Side | null;
  pending: PendingChange | null;
  shown: LanguagePair;
  roles: RoleSet;
  options: LanguageOption[];
  recent: string[];
  favorites: string[];
  onToggleFavorite: (code: string) => void;
  onChoose: (code: string) => void;
  onClose: () => void;
  onConfirm: () => void;
  onCancel: () => void;
  placement: 'above' | 'below' | null;
  panelRef: Ref<HTMLDivElement>;
}) {
  const t = useT();
  const { open, pending } = props;
  if (!open && !pending) return null;
  const code = open ? props.shown[open] : null;
  const selected = code ? canonicalOrSelf(code) : null;
  return (
    <div class={`bulle-panneau ${props.placement ?? 'mesure'}`} ref={props.panelRef}>
      {open && (
        <LanguageMenu
          key={open}
          id={`bulle-lang-${open}-list`}
          label={t(languageRoles[props.roles].labels[open])}
          options={props.options}
          recent={props.recent}
          favorites={props.favorites}
          onToggleFavorite={props.onToggleFavorite}
          selected={selected}
          onChoose={props.onChoose}
          onClose={props.onClose}
        />
      )}
      {pending && <LanguageConfirm name={plainName(pending.code, translator.language)} onConfirm={props.onConfirm} onCancel={props.onCancel} />}
    </div>
  );
}
