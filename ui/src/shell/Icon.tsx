// Placeholder glyphs until the icon set is drawn; the name is kept as a class for the style sheet.
const glyphs: Record<string, string> = {
  min: '–',
  x: '×',
  back: '‹',
  gear: '⚙',
  float: '⧉',
  info: 'i',
  warn: '!',
  err: '!',
  ok: '✓',
};

export function Icon({ name, className }: { name: string; className?: string }) {
  return (
    <span class={['icon', `icon-${name}`, className].filter(Boolean).join(' ')} aria-hidden="true">
      {glyphs[name] ?? '•'}
    </span>
  );
}
