import { describe, expect, it } from 'vitest';
import { grayFromRGBA, layerHeight, layerStats } from './stats';

// 6x4 image: an island of four full pixels on the left, a diagonal pair (one island under
// 8-connectivity) with one half-grey pixel on the right.
const W = 6,
  H = 4;
const img = (rows: string[]) =>
  Uint8Array.from(
    rows
      .join('')
      .split('')
      .map((c) => (c === '#' ? 255 : c === '+' ? 128 : 0)),
  );
const layer = img(['##....', '##..#.', '.....+', '......']);

describe('layer statistics', () => {
  it('measures area and islands, counting grey pixels by brightness', () => {
    const s = layerStats(layer, W, H, 0.01, null);
    expect(s.islands).toBe(2);
    expect(s.area).toBeCloseTo((4 + 1 + 128 / 255) * 0.01, 6);
    expect(s.largest).toBeCloseTo(0.04, 6);
    expect(s.smallest).toBeCloseTo((1 + 128 / 255) * 0.01, 6);
    expect(s.bbox).toEqual([0, 0, 5, 2]);
    expect(s.unsupported).toBe(0);
  });

  it('marks islands with nothing lit below them', () => {
    const below = img(['.#....', '......', '......', '......']);
    expect(layerStats(layer, W, H, 1, below).unsupported).toBe(1);
  });

  it('does not count a faint speck of edge grey as an island', () => {
    const speck = img(['##....', '##....', '......', '....+.']);
    speck[3 * W + 4] = 20;
    const s = layerStats(speck, W, H, 1, new Uint8Array(W * H));
    expect(s.islands).toBe(1);
    expect(s.unsupported).toBe(1);
    expect(s.smallest).toBeCloseTo(4, 6);
    expect(s.area).toBeCloseTo(4 + 20 / 255, 6);
  });

  it('gives zeros for an empty layer', () => {
    const s = layerStats(new Uint8Array(W * H), W, H, 1, null);
    expect(s).toEqual({ area: 0, islands: 0, largest: 0, smallest: 0, unsupported: 0, bbox: null });
  });

  it('finds the same islands as a pixel flood fill on shapes that join late (U shapes, diagonals, spirals)', () => {
    let seed = 7;
    const rnd = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff;
    for (let round = 0; round < 200; round++) {
      const w = 5 + Math.floor(rnd() * 30),
        h = 3 + Math.floor(rnd() * 20),
        density = 0.2 + rnd() * 0.5;
      const cur = Uint8Array.from({ length: w * h }, () => (rnd() < density ? (rnd() < 0.8 ? 255 : 1 + Math.floor(rnd() * 254)) : 0));
      const below = Uint8Array.from({ length: w * h }, () => (rnd() < 0.1 ? 255 : 0));
      const want = floodFill(cur, w, h, below);
      const got = layerStats(cur, w, h, 1, below);
      expect([got.islands, got.unsupported], `round ${round}`).toEqual([want.islands, want.unsupported]);
      expect(got.area).toBeCloseTo(want.area, 6);
      expect(got.largest).toBeCloseTo(want.largest, 6);
      expect(got.smallest).toBeCloseTo(want.smallest, 6);
    }
  });

  it('takes the brightest channel of colour layers', () => {
    const rgba = Uint8ClampedArray.from([10, 200, 30, 255, 0, 0, 0, 255, 90, 5, 91, 0]);
    expect(Array.from(grayFromRGBA(rgba))).toEqual([200, 0, 91]);
  });

  it('takes heights from the adaptive list when there is one', () => {
    expect(layerHeight(3, 50, null)).toBeCloseTo(0.15, 9);
    expect(layerHeight(2, 50, [0.02, 0.07])).toBe(0.07);
  });
});

// The plain definition: 8-connected flood fill per pixel.
function floodFill(gray: Uint8Array, w: number, h: number, below: Uint8Array) {
  const seen = new Uint8Array(w * h);
  const sums: number[] = [];
  let unsupported = 0,
    total = 0;
  for (let i = 0; i < w * h; i++) {
    if (!gray[i] || seen[i]) continue;
    let sum = 0,
      supported = false;
    const stack = [i];
    seen[i] = 1;
    while (stack.length) {
      const p = stack.pop()!;
      sum += gray[p];
      if (below[p]) supported = true;
      const x = p % w,
        y = (p - x) / w;
      for (let dy = -1; dy <= 1; dy++)
        for (let dx = -1; dx <= 1; dx++) {
          const nx = x + dx,
            ny = y + dy,
            q = ny * w + nx;
          if (nx >= 0 && nx < w && ny >= 0 && ny < h && gray[q] && !seen[q]) {
            seen[q] = 1;
            stack.push(q);
          }
        }
    }
    total += sum / 255;
    if (sum < 127.5) continue; // fainter than half a pixel: an edge's grey, not an island
    sums.push(sum / 255);
    if (!supported) unsupported++;
  }
  return {
    islands: sums.length,
    unsupported,
    area: total,
    largest: sums.length ? Math.max(...sums) : 0,
    smallest: sums.length ? Math.min(...sums) : 0,
  };
}
