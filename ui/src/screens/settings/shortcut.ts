/** The fields of a key press that the shortcut reading looks at. */
export interface KeyFields {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  altGraph?: boolean;
}

export type Refusal = 'altGr' | 'unsupported' | 'needsModifier';
export type KeyReading = { shortcut: string } | { refused: Refusal } | { wait: true };

const modifierKeys = new Set(['Control', 'Alt', 'Shift', 'Meta', 'OS', 'AltGraph']);
const functionCode = /^F([1-9]|1\d|2[0-4])$/;

export function keyName(code: string, key: string): string | null {
  if (functionCode.test(code) || /^Digit\d$/.test(code)) return code;
  if (/^Numpad\d$/.test(code)) return /^\d$/.test(key) ? code : null;
  if (/^[a-zA-Z]$/.test(key)) return key.toUpperCase();
  const letter = /^Key([A-Z])$/.exec(code);
  // A non-Latin layout: the key is named by its place; accented Latin letters are refused.
  if (letter && [...key].length === 1 && /\p{L}/u.test(key) && key.codePointAt(0)! > 0x24f) return letter[1];
  return null;
}

export function shortcutFromKey(e: KeyFields): KeyReading {
  if (e.altGraph || e.key === 'AltGraph') return { refused: 'altGr' };
  if (modifierKeys.has(e.key)) return { wait: true };
  const name = keyName(e.code, e.key);
  if (name === null || (name === 'F4' && e.altKey)) return { refused: 'unsupported' };
  if (!e.ctrlKey && !e.altKey && !e.metaKey && !functionCode.test(name)) return { refused: 'needsModifier' };
  const parts = [e.ctrlKey && 'Ctrl', e.altKey && 'Alt', e.shiftKey && 'Shift', e.metaKey && 'Super', name];
  return { shortcut: parts.filter(Boolean).join('+') };
}

/** The shortcut as shown: Ctrl + Shift + 1. */
export function shortcutLabel(text: string, t: (key: string, options?: { values?: Record<string, string> }) => string): string {
  return text
    .split('+')
    .map((part) => {
      if (part === 'Shift') return t('settings.general.keyShift');
      if (part === 'Super') return t('settings.general.keyWindows');
      const pad = /^Numpad(\d)$/.exec(part);
      if (pad) return t('settings.general.keyNumpad', { values: { digit: pad[1] } });
      const short = /^(?:Digit|Key)(.)$/.exec(part);
      return short ? short[1] : part;
    })
    .join(' + ');
}
