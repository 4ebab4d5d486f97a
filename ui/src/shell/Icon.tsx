import { iconPaths, type IconName } from '../icons/paths';

/** A line icon by name (class "i" and "i-<name>"): decoration only, never focused. */
export function Icon({ name, className, filled }: { name: IconName; className?: string; filled?: boolean }) {
  return (
    <svg
      class={['i', `i-${name}`, className].filter(Boolean).join(' ')}
      viewBox="0 0 24 24"
      width="16"
      height="16"
      fill={filled ? 'currentColor' : 'none'}
      stroke="currentColor"
      stroke-width="1.7"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {iconPaths[name]}
    </svg>
  );
}
