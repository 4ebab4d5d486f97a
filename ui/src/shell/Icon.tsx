// Interim line icons until the icon set is drawn; the name stays a class for the style sheet.
import type { VNode } from 'preact';

const paths: Record<string, VNode> = {
  min: <path d="M4 12h16" />,
  x: <path d="M6 6l12 12M18 6L6 18" />,
  back: <path d="M15 5l-7 7 7 7" />,
  gear: (
    <>
      <circle cx="12" cy="12" r="3.2" />
      <path d="M12 2.8v3M12 18.2v3M2.8 12h3M18.2 12h3M5.5 5.5l2.1 2.1M16.4 16.4l2.1 2.1M5.5 18.5l2.1-2.1M16.4 7.6l2.1-2.1" />
    </>
  ),
  float: (
    <>
      <rect x="3.5" y="7.5" width="12" height="12" rx="2" />
      <path d="M8.5 4.5h9a2 2 0 0 1 2 2v9" />
    </>
  ),
  info: (
    <>
      <circle cx="12" cy="12" r="9" />
      <path d="M12 11v6M12 7.5v.5" />
    </>
  ),
  warn: (
    <>
      <path d="M12 3.5l9.5 16.5h-19z" />
      <path d="M12 10v4.5M12 17v.5" />
    </>
  ),
  err: (
    <>
      <circle cx="12" cy="12" r="9" />
      <path d="M12 7v6M12 16.5v.5" />
    </>
  ),
  ok: (
    <>
      <circle cx="12" cy="12" r="9" />
      <path d="M7.5 12.5l3 3 6-6.5" />
    </>
  ),
};

const dot = <circle cx="12" cy="12" r="3" />;

export function Icon({ name, className }: { name: string; className?: string }) {
  return (
    <svg
      class={['icon', `icon-${name}`, className].filter(Boolean).join(' ')}
      viewBox="0 0 24 24"
      width="16"
      height="16"
      fill="none"
      stroke="currentColor"
      stroke-width="1.8"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {paths[name] ?? dot}
    </svg>
  );
}
