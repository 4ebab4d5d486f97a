import en from '../texts/en.json';

/** The codes with a text of their own: the keys of the English errors family. */
export const knownErrorCodes: ReadonlySet<string> = new Set(Object.keys(en.errors));

/** A failure value as a code the pages can show; anything else is "unknown". */
export function knownErrorCode(value: unknown): string {
  return typeof value === 'string' && knownErrorCodes.has(value) ? value : 'unknown';
}
