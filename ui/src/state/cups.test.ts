import { describe, expect, it } from 'vitest';
import { condensePockets, MIN_DRAIN_MM3, type Pocket } from './cups';
import type { Vec3 } from './transform';

// A square pocket outline of side s at (x, y), from z0 to z1.
function pocket(type: 'cup' | 'trap', x: number, y: number, s: number, z0: number, z1: number, volume: number): Pocket {
  const ring = (z: number): Vec3[] => [
    [x, y, z],
    [x + s, y, z],
    [x + s, y + s, z],
    [x, y + s, z],
  ];
  return { type, volume, start: [x + s / 2, y + s / 2, z0], end: [x + s / 2, y + s / 2, z1], outlines: [ring(z0), ring(z1)] };
}

describe('condensePockets', () => {
  it('joins touching pockets of a kind, drops crumbs and keeps the largest first', () => {
    const out = condensePockets([
      pocket('cup', 0, 0, 10, 5, 10, 300),
      pocket('cup', 10.5, 0, 4, 8, 12, 40), // beside the first, overlapping in height: the same cavity
      pocket('trap', 10.5, 0, 4, 8, 12, 60), // a trap there is another kind
      pocket('cup', 40, 40, 1, 3, 3.2, 0.4), // a crumb
      pocket('cup', 60, 0, 0.5, 1, 1.1, MIN_DRAIN_MM3 - 1),
      pocket('cup', 0, 30, 10, 5, 10, 120), // far from the first
    ]);
    expect(out.listed.map((p) => [p.type, p.volume])).toEqual([
      ['cup', 340],
      ['cup', 120],
      ['trap', 60],
    ]);
    expect(out.listed[0].start[2]).toBe(5);
    expect(out.listed[0].end[2]).toBe(12);
    expect(out.listed[0].outlines).toHaveLength(4);
    expect(out.merged).toBe(1);
    expect(out.dropped).toBe(2);
    expect(out.droppedVolume).toBeCloseTo(4.4, 6);
  });

  it('leaves a plate without pockets empty', () => {
    expect(condensePockets([])).toEqual({ listed: [], merged: 0, dropped: 0, droppedVolume: 0 });
  });
});
