import { describe, expect, it } from 'vitest';
import type { Bounds } from '../mesh/packed';
import { freeSpot } from './freespot';

const box = (x0: number, y0: number, x1: number, y1: number): Bounds => ({ min: [x0, y0, 0], max: [x1, y1, 10] });
const volume = { width: 68, depth: 120, height: 150 };

describe('free spot', () => {
  it('is the spot asked for when it is free', () => {
    expect(freeSpot([], 20, 20, volume, [5, -10])).toEqual([5, -10]);
  });

  it.each([
    // A model near the edge: its copy goes beside it on the side with room, not past the edge.
    ['beside a model at the right edge', [box(14, -10, 34, 10)], [24, 0] as [number, number]],
    ['beside a model at the far edge', [box(-10, 40, 10, 60)], [0, 50] as [number, number]],
    ['among several models', [box(-34, -60, 34, 0), box(-10, 0, 10, 20)], [0, 10] as [number, number]],
  ])('lies inside the volume and clear of every model: %s', (_n, taken, near) => {
    const spot = freeSpot(taken, 20, 20, volume, near)!;
    expect(spot).not.toBeNull();
    expect(Math.abs(spot[0]) + 10).toBeLessThanOrEqual(34 + 1e-6);
    expect(Math.abs(spot[1]) + 10).toBeLessThanOrEqual(60 + 1e-6);
    for (const b of taken) {
      const apart = spot[0] + 10 + 3 <= b.min[0] || spot[0] - 10 - 3 >= b.max[0] || spot[1] + 10 + 3 <= b.min[1] || spot[1] - 10 - 3 >= b.max[1];
      expect(apart).toBe(true);
    }
  });

  it('is null on a full plate and for a model larger than the volume', () => {
    expect(freeSpot([box(-34, -60, 34, 60)], 20, 20, volume)).toBeNull();
    expect(freeSpot([], 80, 20, volume)).toBeNull();
  });
});
