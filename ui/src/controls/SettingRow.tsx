import type { ComponentChildren } from 'preact';
import { Icon } from '../shell/Icon';
import type { IconName } from '../icons/paths';

/** A settings row: icon, title and hint, then its control. The ids label the control. */
export function SettingRow(props: { icon?: IconName; title: string; titleId: string; hint?: string; hintId?: string; children?: ComponentChildren }) {
  return (
    <div class="ligne">
      {props.icon && (
        <span class="ico">
          <Icon name={props.icon} />
        </span>
      )}
      <div class="tx">
        <strong id={props.titleId}>{props.title}</strong>
        {props.hint && <small id={props.hintId}>{props.hint}</small>}
      </div>
      {props.children}
    </div>
  );
}
