// Small pieces the sections share: a row with a labelled control, record reading.
import type { ComponentChildren } from 'preact';
import { useId } from 'preact/hooks';
import { SettingRow } from '../../controls/SettingRow';
import type { IconName } from '../../icons/paths';

export const record = (v: unknown): Record<string, unknown> => (typeof v === 'object' && v !== null ? (v as Record<string, unknown>) : {});
export const textOrNull = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

/** A setting row whose control is labelled by the row's title (ids passed to the render function). */
export function Row(props: { title: string; hint?: string; icon?: IconName; children: (ids: { title: string; hint: string }) => ComponentChildren }) {
  const id = useId();
  const ids = { title: `${id}-t`, hint: `${id}-h` };
  return (
    <SettingRow title={props.title} titleId={ids.title} hint={props.hint} hintId={ids.hint} icon={props.icon}>
      {props.children(ids)}
    </SettingRow>
  );
}

export function Status({ ok, text }: { ok: boolean; text: string }) {
  return (
    <span class="etat">
      <span class={ok ? 'pt' : 'pt err'} />
      {text}
    </span>
  );
}
