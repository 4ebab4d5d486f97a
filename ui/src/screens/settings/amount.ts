const amountPattern = /^(\d{1,6})(?:[.,](\d{1,2}))?$/;

/** A typed cap: null for no cap, micro-dollars, or "invalid". */
export function parseAmount(text: string): number | null | 'invalid' {
  const bare = text.replace(/[\s$]/gu, '');
  if (bare === '') return null;
  const m = amountPattern.exec(bare);
  if (!m) return 'invalid';
  // Whole cents first, so 0.29 is 29 cents exactly and not 28.999… of them.
  const cents = Number(m[1]) * 100 + Number((m[2] ?? '').padEnd(2, '0'));
  return cents === 0 ? null : cents * 10_000;
}
