import { describe, expect, it } from 'vitest';
import { decimate } from './decimate';
import { meshBounds } from './packed';

// A rippled sheet of k × k squares on 0..k mm.
function sheet(k: number) {
  const positions = new Float32Array((k + 1) * (k + 1) * 3);
  for (let i = 0; i <= k; i++) for (let j = 0; j <= k; j++) positions.set([i, j, Math.sin(i / 7) * 3], (i * (k + 1) + j) * 3);
  const indices: number[] = [];
  const v = (i: number, j: number) => i * (k + 1) + j;
  for (let i = 0; i < k; i++) for (let j = 0; j < k; j++) indices.push(v(i, j), v(i + 1, j), v(i + 1, j + 1), v(i, j), v(i + 1, j + 1), v(i, j + 1));
  return { indices: new Uint32Array(indices), positions };
}

describe('display mesh', () => {
  const big = sheet(300); // 180 000 triangles

  it('keeps a mesh within the budget as it is', () => {
    expect(decimate(big, 200_000)).toBe(big);
  });

  it.each([50_000, 10_000, 1_000])('fits a budget of %i triangles and keeps the shape', (budget) => {
    const d = decimate(big, budget);
    const n = d.indices.length / 3;
    expect(n).toBeLessThanOrEqual(budget);
    expect(n).toBeGreaterThan(budget / 8);
    // Every index names a vertex; the box stays within a cell of the original.
    expect(Math.max(...d.indices)).toBeLessThan(d.positions.length / 3);
    const a = meshBounds(big.positions),
      b = meshBounds(d.positions);
    const cell = 300 / Math.sqrt(budget / 8);
    for (let k = 0; k < 3; k++) {
      expect(Math.abs(a.min[k] - b.min[k])).toBeLessThan(cell);
      expect(Math.abs(a.max[k] - b.max[k])).toBeLessThan(cell);
    }
  });
});
