import type { JSX } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import type { Direction } from '../bridge/subscriptions';
import { startWave } from './wave';

/** A canvas that draws the sound of the given directions going through. */
export function ActivityWave({ directions, ...rest }: { directions: Direction[] } & JSX.HTMLAttributes<HTMLCanvasElement>) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const key = directions.join(' ');
  useEffect(() => startWave(key.split(' ') as Direction[], { canvas: canvas.current! }), [key]);
  return <canvas ref={canvas} {...rest} />;
}
