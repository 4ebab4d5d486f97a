import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { knownErrorCode } from '../../bridge/errors';

export interface SectionErrors {
  error: string | null;
  /** Clears the error, then keeps the code of a failure of the command. */
  run(command: () => Promise<unknown>): Promise<boolean>;
  fail(code: string): void;
  clear(): void;
}

export function useSectionErrors(): SectionErrors {
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const run = useCallback((command: () => Promise<unknown>) => {
    setError(null);
    return command().then(
      () => true,
      (e: unknown) => {
        if (mounted.current) setError(knownErrorCode(e));
        return false;
      },
    );
  }, []);
  const fail = useCallback((code: string) => setError(code), []);
  const clear = useCallback(() => setError(null), []);
  return { error, run, fail, clear };
}
