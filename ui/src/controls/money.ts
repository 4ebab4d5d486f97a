const formats = new Map<string, Intl.NumberFormat>();

/** Micro-dollars (1,000,000 per dollar) as US dollars in the locale, whatever currency is set. */
export function formatMoney(micros: number, locale: string): string {
  let f = formats.get(locale);
  if (!f) {
    f = new Intl.NumberFormat(locale, { style: 'currency', currency: 'USD', currencyDisplay: 'narrowSymbol', useGrouping: false });
    formats.set(locale, f);
  }
  return f.format(micros / 1_000_000);
}

export const belowOneCent = (micros: number) => micros > 0 && micros < 10_000;
