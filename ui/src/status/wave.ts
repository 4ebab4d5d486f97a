// The activity wave: level smoothing per track and the drawing, over a small 2D-context interface.
import { subscribeActivity, type ActivityBatch, type Direction } from '../bridge/subscriptions';
import { LevelSmoother, recentLevel } from './level';

export interface WaveGradient {
  addColorStop(offset: number, color: string): void;
}

/** The part of a canvas 2D context the wave uses. */
export interface WaveContext {
  lineWidth: number;
  lineJoin: CanvasLineJoin;
  globalAlpha: number;
  globalCompositeOperation: GlobalCompositeOperation;
  strokeStyle: string | WaveGradient | CanvasGradient | CanvasPattern;
  fillStyle: string | WaveGradient | CanvasGradient | CanvasPattern;
  setTransform(a: number, b: number, c: number, d: number, e: number, f: number): void;
  clearRect(x: number, y: number, w: number, h: number): void;
  fillRect(x: number, y: number, w: number, h: number): void;
  beginPath(): void;
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  closePath(): void;
  stroke(): void;
  fill(): void;
  save(): void;
  restore(): void;
  createLinearGradient(x0: number, y0: number, x1: number, y1: number): WaveGradient;
}

export interface Colours {
  core: string;
  bright: string;
  tail: string;
}

interface Track {
  direction: Direction;
  translation: Colours;
  original: Colours;
  rest: string;
  heard: LevelSmoother;
  played: LevelSmoother;
  phase: number;
}

const defaults: Record<string, string> = {
  '--wave-parle-core': '#60cdff',
  '--wave-parle-bright': '#d0f1ff',
  '--wave-parle-tail': '#2596e8',
  '--wave-ecoute-core': '#c3b1ff',
  '--wave-ecoute-bright': '#f4eeff',
  '--wave-ecoute-tail': '#8f75f5',
  '--wave-original-core': '#cedcf5',
  '--wave-original-bright': '#ffffff',
  '--wave-original-tail': '#96acd2',
  '--wave-rest': 'rgba(255, 255, 255, 0.16)',
};

export type StyleReader = (variable: string) => string;

function colours(read: StyleReader, family: string): Colours {
  const v = (part: string) => {
    const name = `--wave-${family}-${part}`;
    return read(name).trim() || defaults[name];
  };
  return { core: v('core'), bright: v('bright'), tail: v('tail') };
}

export class WaveRenderer {
  readonly tracks: Track[];
  width = 1;
  height = 1;
  private last: number | null = null;

  constructor(directions: readonly Direction[]) {
    this.tracks = directions.map((direction, i) => ({
      direction,
      translation: colours(() => '', direction === 'outbound' ? 'parle' : 'ecoute'),
      original: colours(() => '', 'original'),
      rest: defaults['--wave-rest'],
      heard: new LevelSmoother(),
      played: new LevelSmoother(),
      phase: i * Math.PI,
    }));
  }

  /** Reads the palette again and sets the drawing size in page pixels. */
  measure(width: number, height: number, read: StyleReader): void {
    this.width = Math.max(1, width);
    this.height = Math.max(1, height);
    for (const t of this.tracks) {
      t.translation = colours(read, t.direction === 'outbound' ? 'parle' : 'ecoute');
      t.original = colours(read, 'original');
      t.rest = read('--wave-rest').trim() || defaults['--wave-rest'];
    }
  }

  /** Takes a batch; false when the wave does not show its direction. */
  feed(direction: Direction, batch: ActivityBatch): boolean {
    const track = this.tracks.find((t) => t.direction === direction);
    if (!track) return false;
    track.heard.target = recentLevel(batch.captured);
    track.played.target = recentLevel(batch.played);
    return true;
  }

  silence(): void {
    for (const t of this.tracks) {
      t.heard.target = 0;
      t.played.target = 0;
    }
  }

  resting(): boolean {
    return this.tracks.every((t) => t.heard.value === 0 && t.heard.target === 0 && t.played.value === 0 && t.played.target === 0);
  }

  /** One frame at time t in milliseconds; null draws a still frame. */
  frame(ctx: WaveContext, t: number | null): void {
    const still = t === null;
    const dt = still || this.last === null ? 0 : Math.min(100, t - this.last);
    for (const track of this.tracks) {
      for (const s of [track.heard, track.played]) {
        if (still) s.settle();
        else s.advance(dt);
      }
    }
    this.last = still ? null : t;
    if (this.resting()) this.last = null;
    drawWave(ctx, this.tracks, this.width, this.height, still ? 0 : t / 1000);
  }
}

const bands: [number, number, number][] = [
  [0, 1, 0.14],
  [0, 0.5, 0.06],
  [0, 0.25, 0.12],
  [0, 0.1, 0.16],
  [0.7, 1, 0.1],
  [0.88, 1, 0.14],
];

function drawWave(ctx: WaveContext, tracks: Track[], W: number, H: number, s: number): void {
  const narrow = W < 80;
  const layout = narrow
    ? { step: 1, margin: 2, original: 1, translation: 2, main: 1.8, thin: 1 }
    : { step: 2, margin: 3, original: 4, translation: 4, main: 1.8, thin: 0.8 };
  const n = Math.max(2, Math.ceil(W / layout.step) + 1);
  const xs = Array.from({ length: n }, (_, i) => (i / (n - 1)) * W);

  ctx.clearRect(0, 0, W, H);
  ctx.lineJoin = 'round';
  ctx.globalCompositeOperation = 'source-over';
  if (tracks.length === 0) return;
  ctx.globalAlpha = 1;
  ctx.strokeStyle = tracks[0].rest;
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(0, H / 2);
  ctx.lineTo(W, H / 2);
  ctx.stroke();

  const layer = (level: number, k: number, phase: number, factor: number, c: Colours) => {
    if (level < 0.01) return;
    const cy = Math.min(2.5, Math.max(1, W / 110));
    const A = Math.max(0, H / 2 - layout.margin) * level;
    const thread = (j: number) => {
      const f = k === 1 ? 1 : 1 - (j / (k - 1)) * 1.7;
      const p = phase + 0.16 * j + 0.18 * Math.sin(1.1 * s + j);
      return xs.map((x) => {
        const u = x / W;
        const e = Math.sin(Math.PI * Math.min(1, Math.max(0, u))) ** 1.5;
        return H / 2 - A * f * e * Math.cos(2 * Math.PI * cy * (u - 0.5) + p);
      });
    };
    const ys = Array.from({ length: k }, (_, j) => thread(j));
    if (k > 1) {
      const lo = xs.map((_, i) => Math.min(ys[0][i], ys[k - 1][i]));
      const hi = xs.map((_, i) => Math.max(ys[0][i], ys[k - 1][i]));
      const band = (from: number, to: number, alpha: number, colour: string) => {
        ctx.globalAlpha = alpha;
        ctx.fillStyle = colour;
        ctx.beginPath();
        xs.forEach((x, i) => {
          const y = lo[i] + (hi[i] - lo[i]) * from;
          if (i === 0) ctx.moveTo(x, y);
          else ctx.lineTo(x, y);
        });
        for (let i = n - 1; i >= 0; i--) ctx.lineTo(xs[i], lo[i] + (hi[i] - lo[i]) * to);
        ctx.closePath();
        ctx.fill();
      };
      for (const [from, to, alpha] of bands) band(from, to, alpha * 0.5 * factor, c.core);
      band(0.14, 0.26, 0.22 * 0.5 * factor, '#ffffff');
    }
    const gradient = ctx.createLinearGradient(0, 0, W, 0);
    gradient.addColorStop(0, c.tail);
    gradient.addColorStop(0.25, c.core);
    gradient.addColorStop(0.5, c.bright);
    gradient.addColorStop(0.75, c.core);
    gradient.addColorStop(1, c.tail);
    const path = (y: number[]) => {
      ctx.beginPath();
      xs.forEach((x, i) => (i === 0 ? ctx.moveTo(x, y[i]) : ctx.lineTo(x, y[i])));
    };
    const drawThread = (j: number, w: number, alpha: number) => {
      const passes: [string | WaveGradient, number, number][] = [
        [c.core, 0.08 * alpha, 5 * w],
        [c.core, 0.12 * alpha, 2.6 * w],
        [gradient, alpha, w],
      ];
      for (const [style, a, width] of passes) {
        path(ys[j]);
        ctx.globalAlpha = a;
        ctx.strokeStyle = style;
        ctx.lineWidth = width;
        ctx.stroke();
      }
    };
    for (let j = k - 1; j >= 1; j--) drawThread(j, layout.thin, factor * (0.75 - 0.12 * j));
    drawThread(0, layout.main, factor);
  };

  for (const t of tracks) layer(t.heard.value, layout.original, t.phase + 1.5, 0.65, t.original);
  for (const t of tracks) layer(t.played.value, layout.translation, t.phase, 1, t.translation);

  // Fade both ends.
  const ramp = ctx.createLinearGradient(0, 0, W, 0);
  ramp.addColorStop(0, 'rgba(0, 0, 0, 0)');
  ramp.addColorStop(0.1, 'rgba(0, 0, 0, 1)');
  ramp.addColorStop(0.9, 'rgba(0, 0, 0, 1)');
  ramp.addColorStop(1, 'rgba(0, 0, 0, 0)');
  ctx.globalAlpha = 1;
  ctx.globalCompositeOperation = 'destination-in';
  ctx.fillStyle = ramp;
  ctx.fillRect(0, 0, W, H);
  ctx.globalCompositeOperation = 'source-over';
}

export interface WaveHost {
  canvas: HTMLCanvasElement;
  context?: WaveContext | null;
  subscribe?: typeof subscribeActivity;
}

const reducedQuery = '(prefers-reduced-motion: reduce)';

/** Runs one wave on its canvas: feed, silence timer, frame loop and the watchers that redraw it. */
export function startWave(directions: readonly Direction[], host: WaveHost): () => void {
  const { canvas } = host;
  const ctx = host.context ?? (canvas.getContext('2d') as unknown as WaveContext | null);
  const renderer = new WaveRenderer(directions);
  const reduced = window.matchMedia(reducedQuery);
  let loop: number | null = null;
  let silenceTimer: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;

  const animated = () => !reduced.matches && typeof window.requestAnimationFrame === 'function';
  let ratio = 1;

  const draw = (t: number | null) => {
    if (!ctx) return;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    renderer.frame(ctx, t);
  };
  const tick = (t: number) => {
    loop = null;
    if (stopped) return;
    draw(t);
    if (!renderer.resting()) loop = window.requestAnimationFrame(tick);
  };
  const wake = () => {
    if (stopped) return;
    if (animated()) {
      if (loop === null) loop = window.requestAnimationFrame(tick);
    } else {
      draw(null);
    }
  };
  const measure = () => {
    const rect = canvas.getBoundingClientRect();
    const dpr = window.devicePixelRatio;
    ratio = Math.min(2, Number.isFinite(dpr) && dpr > 0 ? dpr : 1);
    canvas.width = Math.round(rect.width * ratio);
    canvas.height = Math.round(rect.height * ratio);
    const style = getComputedStyle(canvas);
    renderer.measure(rect.width, rect.height, (name) => style.getPropertyValue(name));
  };
  const redraw = () => {
    if (stopped) return;
    measure();
    if (loop === null) wake();
  };

  const stopFeed = (host.subscribe ?? subscribeActivity)((direction, batch) => {
    if (!renderer.feed(direction, batch)) return;
    if (silenceTimer !== null) clearTimeout(silenceTimer);
    silenceTimer = setTimeout(() => {
      silenceTimer = null;
      renderer.silence();
      wake();
    }, 300);
    wake();
  });

  const resize = new ResizeObserver(redraw);
  resize.observe(canvas);
  const theme = new MutationObserver(redraw);
  theme.observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });
  window.addEventListener('resize', redraw);
  const motionChanged = () => {
    if (loop !== null) window.cancelAnimationFrame(loop);
    loop = null;
    wake();
  };
  reduced.addEventListener('change', motionChanged);
  redraw();

  return () => {
    stopped = true;
    stopFeed();
    if (loop !== null) window.cancelAnimationFrame(loop);
    if (silenceTimer !== null) clearTimeout(silenceTimer);
    resize.disconnect();
    theme.disconnect();
    window.removeEventListener('resize', redraw);
    reduced.removeEventListener('change', motionChanged);
  };
}
