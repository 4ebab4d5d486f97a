// From level bytes (0..255) to what a meter or a wave shows.

export function meterLevel(b: number): number {
  if (!(b > 0)) return 0;
  const a = 10 ** (((Math.min(255, b) / 255) * 60 - 60) / 20);
  const n = Math.max(0, (a - 0.014) / 0.986);
  return Math.min(1, Math.tanh(1.3 * n ** 0.58) / Math.tanh(1.15));
}

export function recentLevel(bytes: readonly number[]): number {
  if (bytes.length === 0) return 0;
  return meterLevel(Math.max(...bytes.slice(-3)));
}

/** Rises fast, falls slowly, and lands on 0 instead of creeping towards it. */
export class LevelSmoother {
  value = 0;
  target = 0;

  advance(dt: number): void {
    const constant = this.target > this.value ? 32 : 190;
    this.value += (this.target - this.value) * (1 - Math.exp(-Math.max(0, dt) / constant));
    if (this.target === 0 && this.value < 0.01) this.value = 0;
  }

  settle(): void {
    this.value = this.target;
  }
}
