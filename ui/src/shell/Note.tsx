import type { ComponentChildren } from 'preact';
import { useT } from '../i18n';
import { Icon } from './Icon';

export type Tone = 'info' | 'warn' | 'err' | 'ok';

export function Note(props: {
  tone?: Tone;
  role?: 'note' | 'status' | 'alert';
  className?: string;
  onDismiss?: () => void;
  children?: ComponentChildren;
}) {
  const t = useT();
  const tone = props.tone ?? 'info';
  const classes = ['note', tone === 'info' ? '' : tone, props.className ?? ''].filter(Boolean).join(' ');
  return (
    <div class={classes} role={props.role ?? 'note'}>
      <Icon name={tone} />
      <div class="note-body">{props.children}</div>
      {props.onDismiss && (
        <button type="button" class="dismiss" aria-label={t('common.dismiss')} title={t('common.dismiss')} onClick={props.onDismiss}>
          <Icon name="x" />
        </button>
      )}
    </div>
  );
}
