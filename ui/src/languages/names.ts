// Language names in the interface language: one display-name service per language, made once.
const services = new Map<string, Intl.DisplayNames | null>();

function service(uiLanguage: string): Intl.DisplayNames | null {
  if (!services.has(uiLanguage)) {
    let made: Intl.DisplayNames | null = null;
    try {
      made = new Intl.DisplayNames([uiLanguage], { type: 'language', fallback: 'code' });
    } catch {
      made = null;
    }
    services.set(uiLanguage, made);
  }
  return services.get(uiLanguage)!;
}

/** The language's name as it stands inside a sentence; the code itself when no name comes. */
export function languageName(code: string, uiLanguage: string): string {
  try {
    return service(uiLanguage)?.of(code) || code;
  } catch {
    return code;
  }
}

export const plainName = languageName;
