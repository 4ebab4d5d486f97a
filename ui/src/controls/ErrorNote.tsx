import { useEffect, useRef } from 'preact/hooks';
import { errorText, useT } from '../i18n';
import { Note } from '../shell/Note';

export function ErrorNote({ code, onDismiss }: { code: string | null | undefined; onDismiss: () => void }) {
  useT();
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (code) box.current?.scrollIntoView?.({ block: 'nearest' });
  }, [code]);
  if (!code) return null;
  return (
    <div ref={box}>
      <Note tone="err" role="alert" onDismiss={onDismiss}>
        <p>{errorText(code)}</p>
      </Note>
    </div>
  );
}
