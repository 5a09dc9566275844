import { describe, expect, it } from 'vitest';
import { firstHitUp } from './ray';
import { boxes } from './test-boxes';

// A closed box from (0, 0, z0) to (10, 10, z1), wound outward.
const box = (z0: number, z1: number) => boxes([0, 0, z0, 10, 10, z1]);

describe('a ray going up', () => {
  it('meets the underside first, facing down, and misses beside the model or above it', () => {
    const { positions, indices } = box(6, 9);
    const hit = firstHitUp(positions, indices, 3, 4, 2)!;
    expect(hit.at).toEqual([3, 4, 6]);
    expect(hit.distance).toBeCloseTo(4);
    expect(hit.normal[2]).toBeCloseTo(-1);
    expect(firstHitUp(positions, indices, 12, 4, 2)).toBeNull();
    expect(firstHitUp(positions, indices, 3, 4, 7)).toBeNull(); // inside: the top faces up
  });

  it('takes the nearest of two models stacked', () => {
    const a = box(6, 9),
      b = box(12, 14);
    const positions = new Float32Array([...b.positions, ...a.positions]);
    const indices = new Uint32Array([...b.indices, ...[...a.indices].map((i) => i + 8)]);
    expect(firstHitUp(positions, indices, 5, 5, 0)!.at[2]).toBeCloseTo(6);
    expect(firstHitUp(positions, indices, 5, 5, 10)!.at[2]).toBeCloseTo(12);
  });
});
