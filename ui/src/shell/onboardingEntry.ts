import { useEffect, useRef, useState } from 'preact/hooks';
import { onboardingEntry, postponeOnboarding } from '../bridge/commands';

export type Entry = 'unfinished' | 'postponed' | 'replayed';
const entries = new Set<string>(['unfinished', 'postponed', 'replayed']);

/** How the onboarding was last left in this run: asked at once, on focus and when the settings close. */
export function useOnboardingEntry(needed: boolean, settingsOpen: boolean): { entry: Entry | null; postpone: () => void } {
  const [entry, setEntry] = useState<Entry | null>(null);
  const sequence = useRef(0);
  const ask = () => {
    sequence.current += 1;
    const number = sequence.current;
    const apply = (value: unknown) => {
      if (number === sequence.current) setEntry(typeof value === 'string' && entries.has(value) ? (value as Entry) : 'unfinished');
    };
    onboardingEntry().then(apply, () => apply('unfinished'));
  };
  useEffect(() => {
    if (!needed) {
      sequence.current += 1;
      setEntry(null);
      return;
    }
    ask();
    const focus = () => ask();
    window.addEventListener('focus', focus);
    return () => window.removeEventListener('focus', focus);
  }, [needed]);
  const wasOpen = useRef(settingsOpen);
  useEffect(() => {
    if (wasOpen.current && !settingsOpen && needed) ask();
    wasOpen.current = settingsOpen;
  }, [settingsOpen]);
  const postpone = () => {
    sequence.current += 1;
    setEntry('postponed');
    postponeOnboarding().catch(() => {});
  };
  return { entry, postpone };
}
