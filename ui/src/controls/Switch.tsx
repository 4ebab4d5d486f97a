export function Switch(props: { on: boolean; onChange: (on: boolean) => void; labelledBy?: string; describedBy?: string; disabled?: boolean }) {
  return (
    <button
      type="button"
      class="tg"
      role="switch"
      aria-checked={props.on}
      aria-labelledby={props.labelledBy}
      aria-describedby={props.describedBy}
      disabled={props.disabled}
      onClick={() => props.onChange(!props.on)}
    />
  );
}
