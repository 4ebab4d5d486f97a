import { useEffect, useRef, useState } from 'preact/hooks';

export function fillRatio(value: number, min: number, max: number): number {
  if (!(max > min)) return 0;
  return Math.min(1, Math.max(0, (value - min) / (max - min)));
}

/** A range whose value is sent once the hand lets go: pointer or key release, or leaving it. */
export function Slider(props: {
  value: number;
  onChange: (value: number) => void;
  valueText: (value: number) => string;
  min?: number;
  max?: number;
  step?: number;
  labelledBy?: string;
  disabled?: boolean;
}) {
  const { min = 0, max = 100, step = 5 } = props;
  const [local, setLocal] = useState(props.value);
  const latest = useRef({ local, stored: props.value, onChange: props.onChange });
  latest.current = { local, stored: props.value, onChange: props.onChange };
  useEffect(() => setLocal(props.value), [props.value]);

  const settle = () => {
    const { local: value, stored, onChange } = latest.current;
    if (value !== stored) onChange(value);
  };
  const text = props.valueText(local);
  return (
    <div class="curseur">
      <input
        type="range"
        min={min}
        max={max}
        step={step}
        value={local}
        disabled={props.disabled}
        aria-labelledby={props.labelledBy}
        aria-valuetext={text}
        style={{ '--ratio': String(fillRatio(local, min, max)) }}
        onInput={(e) => {
          const v = Number((e.currentTarget as HTMLInputElement).value);
          latest.current.local = v;
          setLocal(v);
        }}
        onPointerUp={settle}
        onKeyUp={settle}
        onBlur={settle}
      />
      <output aria-hidden="true">{text}</output>
    </div>
  );
}
