// The activity wave: level smoothing per track and the drawing, over a small 2D-context interface.
import { subscribeActivity, type ActivityBatch, type Direction } from '../bridge/subscriptions';
import { LevelSmoother, recentLevel } from './level';
import { onVisibility, pageHidden } from './visibility';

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
  private geometry: Geometry | null = null;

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
    // Gradients belong to one context and one set of colours: a new measure makes them again.
    this.geometry = null;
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
    let geometry = this.geometry;
    if (geometry?.W !== this.width) geometry = this.geometry = new Geometry(this.width);
    drawWave(ctx, geometry, this.tracks, this.height, still ? 0 : t / 1000);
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

interface Layout {
  step: number;
  margin: number;
  original: number;
  translation: number;
  main: number;
  thin: number;
}

const narrowLayout: Layout = { step: 1, margin: 2, original: 1, translation: 2, main: 1.8, thin: 1 };
const wideLayout: Layout = { step: 2, margin: 3, original: 4, translation: 4, main: 1.8, thin: 0.8 };

/**
 * What a frame shares with the next one of the same width: the x positions, the envelope, the
 * cosine and sine of each x's own angle (a thread's y takes the phase through the sum formula),
 * the buffers of the threads and the gradients, which depend on the width and colours only.
 */
class Geometry {
  readonly layout: Layout;
  readonly xs: Float64Array;
  readonly envelope: Float64Array;
  readonly cos: Float64Array;
  readonly sin: Float64Array;
  readonly ys: Float64Array[];
  readonly lo: Float64Array;
  readonly hi: Float64Array;
  private readonly gradients = new Map<string, WaveGradient>();

  constructor(readonly W: number) {
    this.layout = W < 80 ? narrowLayout : wideLayout;
    const n = Math.max(2, Math.ceil(W / this.layout.step) + 1);
    const cy = Math.min(2.5, Math.max(1, W / 110));
    this.xs = new Float64Array(n);
    this.envelope = new Float64Array(n);
    this.cos = new Float64Array(n);
    this.sin = new Float64Array(n);
    for (let i = 0; i < n; i++) {
      const x = (i / (n - 1)) * W;
      const u = x / W;
      this.xs[i] = x;
      this.envelope[i] = Math.sin(Math.PI * Math.min(1, Math.max(0, u))) ** 1.5;
      const angle = 2 * Math.PI * cy * (u - 0.5);
      this.cos[i] = Math.cos(angle);
      this.sin[i] = Math.sin(angle);
    }
    const k = Math.max(this.layout.original, this.layout.translation);
    this.ys = Array.from({ length: k }, () => new Float64Array(n));
    this.lo = new Float64Array(n);
    this.hi = new Float64Array(n);
  }

  /** A horizontal gradient across the width, made once per set of stops. */
  gradient(ctx: WaveContext, stops: readonly [number, string][]): WaveGradient {
    const key = stops.map(([at, c]) => `${at} ${c}`).join(',');
    let g = this.gradients.get(key);
    if (!g) {
      g = ctx.createLinearGradient(0, 0, this.W, 0);
      for (const [at, c] of stops) g.addColorStop(at, c);
      this.gradients.set(key, g);
    }
    return g;
  }
}

const fadeStops: [number, string][] = [
  [0, 'rgba(0, 0, 0, 0)'],
  [0.1, 'rgba(0, 0, 0, 1)'],
  [0.9, 'rgba(0, 0, 0, 1)'],
  [1, 'rgba(0, 0, 0, 0)'],
];

function drawWave(ctx: WaveContext, g: Geometry, tracks: Track[], H: number, s: number): void {
  const { layout, xs, envelope, cos, sin, lo, hi, W } = g;
  const n = xs.length;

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

  const line = (y: Float64Array) => {
    ctx.beginPath();
    ctx.moveTo(xs[0], y[0]);
    for (let i = 1; i < n; i++) ctx.lineTo(xs[i], y[i]);
  };

  const layer = (level: number, k: number, phase: number, factor: number, c: Colours) => {
    if (level < 0.01) return;
    const A = Math.max(0, H / 2 - layout.margin) * level;
    for (let j = 0; j < k; j++) {
      const f = k === 1 ? 1 : 1 - (j / (k - 1)) * 1.7;
      const p = phase + 0.16 * j + 0.18 * Math.sin(1.1 * s + j);
      const cp = Math.cos(p);
      const sp = Math.sin(p);
      const y = g.ys[j];
      for (let i = 0; i < n; i++) y[i] = H / 2 - A * f * envelope[i] * (cos[i] * cp - sin[i] * sp);
    }
    if (k > 1) {
      const first = g.ys[0];
      const edge = g.ys[k - 1];
      for (let i = 0; i < n; i++) {
        lo[i] = Math.min(first[i], edge[i]);
        hi[i] = Math.max(first[i], edge[i]);
      }
      const band = (from: number, to: number, alpha: number, colour: string) => {
        ctx.globalAlpha = alpha;
        ctx.fillStyle = colour;
        ctx.beginPath();
        ctx.moveTo(xs[0], lo[0] + (hi[0] - lo[0]) * from);
        for (let i = 1; i < n; i++) ctx.lineTo(xs[i], lo[i] + (hi[i] - lo[i]) * from);
        for (let i = n - 1; i >= 0; i--) ctx.lineTo(xs[i], lo[i] + (hi[i] - lo[i]) * to);
        ctx.closePath();
        ctx.fill();
      };
      for (const [from, to, alpha] of bands) band(from, to, alpha * 0.5 * factor, c.core);
      band(0.14, 0.26, 0.22 * 0.5 * factor, '#ffffff');
    }
    const gradient = g.gradient(ctx, [
      [0, c.tail],
      [0.25, c.core],
      [0.5, c.bright],
      [0.75, c.core],
      [1, c.tail],
    ]);
    // One path, stroked three times: the two glows, then the line.
    const drawThread = (j: number, w: number, alpha: number) => {
      line(g.ys[j]);
      ctx.globalAlpha = 0.08 * alpha;
      ctx.strokeStyle = c.core;
      ctx.lineWidth = 5 * w;
      ctx.stroke();
      ctx.globalAlpha = 0.12 * alpha;
      ctx.lineWidth = 2.6 * w;
      ctx.stroke();
      ctx.globalAlpha = alpha;
      ctx.strokeStyle = gradient;
      ctx.lineWidth = w;
      ctx.stroke();
    };
    for (let j = k - 1; j >= 1; j--) drawThread(j, layout.thin, factor * (0.75 - 0.12 * j));
    drawThread(0, layout.main, factor);
  };

  for (const t of tracks) layer(t.heard.value, layout.original, t.phase + 1.5, 0.65, t.original);
  for (const t of tracks) layer(t.played.value, layout.translation, t.phase, 1, t.translation);

  // Fade both ends.
  ctx.globalAlpha = 1;
  ctx.globalCompositeOperation = 'destination-in';
  ctx.fillStyle = g.gradient(ctx, fadeStops);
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
    if (stopped || pageHidden()) return;
    draw(t);
    if (!renderer.resting()) loop = window.requestAnimationFrame(tick);
  };
  // While the page is hidden feeds only move the targets; being shown again measures and draws.
  const wake = () => {
    if (stopped || pageHidden()) return;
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
    if (stopped || pageHidden()) return;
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
  const stopLoop = () => {
    if (loop !== null) window.cancelAnimationFrame(loop);
    loop = null;
  };
  const motionChanged = () => {
    stopLoop();
    wake();
  };
  reduced.addEventListener('change', motionChanged);
  const stopVisibility = onVisibility((hidden) => (hidden ? stopLoop() : redraw()));
  redraw();

  return () => {
    stopped = true;
    stopFeed();
    stopLoop();
    if (silenceTimer !== null) clearTimeout(silenceTimer);
    resize.disconnect();
    theme.disconnect();
    window.removeEventListener('resize', redraw);
    reduced.removeEventListener('change', motionChanged);
    stopVisibility();
  };
}
