import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { playVoicePreview, stopVoicePreview } from '../../bridge/commands';
import { knownErrorCode } from '../../bridge/errors';
import { channel } from '../../bridge/native';

export interface PreviewState {
  voice: string;
  phase: 'preparing' | 'playing';
}

/** One sample at a time; the generation drops the ends and starts of samples that were replaced. */
export function usePreviewPlayer() {
  const [preview, setPreview] = useState<PreviewState | null>(null);
  const [error, setError] = useState<string | null>(null);
  const held = useRef<PreviewState | null>(null);
  const generation = useRef(0);
  const mounted = useRef(true);
  const show = (p: PreviewState | null) => {
    held.current = p;
    if (mounted.current) setPreview(p);
  };

  const stop = useCallback(() => {
    if (!held.current) return;
    generation.current += 1;
    show(null);
    stopVoicePreview().catch(() => {});
  }, []);

  const toggle = useCallback(
    (voice: string) => {
      if (held.current?.voice === voice) return stop();
      setError(null);
      generation.current += 1;
      const mine = generation.current;
      show({ voice, phase: 'preparing' });
      const onStart = channel(() => {
        if (generation.current === mine) show({ voice, phase: 'playing' });
      });
      playVoicePreview(voice, onStart)
        // Nothing comes on the channel once the call has settled.
        .finally(() => onStart.close?.())
        .then(
          () => {
            if (generation.current !== mine) return;
            generation.current += 1;
            show(null);
          },
          (e: unknown) => {
            if (generation.current !== mine) return;
            generation.current += 1;
            show(null);
            if (mounted.current) setError(knownErrorCode(e));
          },
        );
    },
    [stop],
  );

  /** Stops the held sample when it is another voice's (any sample, given none). */
  const stopOthers = useCallback(
    (voice: string | null) => {
      if (held.current && held.current.voice !== voice) stop();
    },
    [stop],
  );

  useEffect(() => {
    mounted.current = true;
    return () => {
      stop();
      mounted.current = false;
    };
  }, [stop]);

  return { preview, error, toggle, stop, stopOthers, clearError: () => setError(null) };
}

export type PreviewPlayer = ReturnType<typeof usePreviewPlayer>;
