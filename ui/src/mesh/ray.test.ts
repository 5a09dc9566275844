import { describe, expect, it } from 'vitest';
import { firstHitUp } from './ray';

// A closed box from (0, 0, z0) to (10, 10, z1), wound outward.
function box(z0: number, z1: number): { positions: Float32Array; indices: Uint32Array } {
  const v = [
    [0, 0, z0],
    [10, 0, z0],
    [10, 10, z0],
    [0, 10, z0],
    [0, 0, z1],
    [10, 0, z1],
    [10, 10, z1],
    [0, 10, z1],
  ];
  const f = [
    [0, 2, 1],
    [0, 3, 2],
    [4, 5, 6],
    [4, 6, 7],
    [0, 1, 5],
    [0, 5, 4],
    [1, 2, 6],
    [1, 6, 5],
    [2, 3, 7],
    [2, 7, 6],
    [3, 0, 4],
    [3, 4, 7],
  ];
  return { positions: new Float32Array(v.flat()), indices: new Uint32Array(f.flat()) };
}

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
