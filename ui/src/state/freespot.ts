import type { Bounds } from '../mesh/packed';
import type { Volume } from './transform';

// The free spot nearest to `near` for a footprint of w × d mm: the centre of a place inside the
// build volume that keeps `gap` mm from every box already on the plate. The candidates lie on
// rings of grid points around `near`; null when no candidate inside the volume is free.
export function freeSpot(taken: Bounds[], w: number, d: number, v: Volume, near: [number, number] = [0, 0], gap = 3): [number, number] | null {
  const free = (x: number, y: number) =>
    taken.every((b) => x + w / 2 + gap <= b.min[0] || x - w / 2 - gap >= b.max[0] || y + d / 2 + gap <= b.min[1] || y - d / 2 - gap >= b.max[1]);
  const inside = (x: number, y: number) => Math.abs(x) + w / 2 <= v.width / 2 + 1e-6 && Math.abs(y) + d / 2 <= v.depth / 2 + 1e-6;
  const step = Math.max(1, Math.min(w, d) / 4);
  const rings = Math.ceil((Math.max(v.width, v.depth) + Math.hypot(near[0], near[1])) / step) + 1;
  for (let ring = 0; ring <= rings; ring++) {
    let best: [number, number] | null = null;
    let bestDist = Infinity;
    for (let i = -ring; i <= ring; i++) {
      for (const [a, b] of [
        [i, -ring],
        [i, ring],
        [-ring, i],
        [ring, i],
      ]) {
        const x = near[0] + a * step,
          y = near[1] + b * step;
        const dist = Math.hypot(x - near[0], y - near[1]);
        if (dist < bestDist && inside(x, y) && free(x, y)) {
          best = [x, y];
          bestDist = dist;
        }
      }
    }
    if (best) return best;
  }
  return null;
}
