const pad = (n: number) => String(n).padStart(2, '0');

export function splitDuration(ms: number): { hours: number; minutes: number; seconds: number } {
  const s = Math.max(0, Math.floor(ms / 1000)) || 0;
  return { hours: Math.floor(s / 3600), minutes: Math.floor((s % 3600) / 60), seconds: s % 60 };
}

/** 0:59, 59:59, 1:00:00: the leading number unpadded. */
export function formatElapsed(ms: number): string {
  const { hours, minutes, seconds } = splitDuration(ms);
  return hours > 0 ? `${hours}:${pad(minutes)}:${pad(seconds)}` : `${minutes}:${pad(seconds)}`;
}

const secondFormats = new Map<string, Intl.NumberFormat>();

/** Seconds with exactly one decimal, in the locale's number format. */
export function formatSeconds(ms: number, locale: string): string {
  let f = secondFormats.get(locale);
  if (!f) {
    f = new Intl.NumberFormat(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
    secondFormats.set(locale, f);
  }
  return f.format(ms / 1000);
}
