import { describe, expect, it } from 'vitest';
import { layerHeight, layerStats } from './stats';

// 6x4 image: an island of four full pixels on the left, a diagonal pair (one island under
// 8-connectivity) with one half-grey pixel on the right.
const W = 6, H = 4;
const img = (rows: string[]) => Uint8Array.from(rows.join('').split('').map((c) => (c === '#' ? 255 : c === '+' ? 128 : 0)));
const layer = img([
  '##....',
  '##..#.',
  '.....+',
  '......',
]);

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
    const below = img([
      '.#....',
      '......',
      '......',
      '......',
    ]);
    expect(layerStats(layer, W, H, 1, below).unsupported).toBe(1);
  });

  it('gives zeros for an empty layer', () => {
    const s = layerStats(new Uint8Array(W * H), W, H, 1, null);
    expect(s).toEqual({ area: 0, islands: 0, largest: 0, smallest: 0, unsupported: 0, bbox: null });
  });

  it('takes heights from the adaptive list when there is one', () => {
    expect(layerHeight(3, 50, null)).toBeCloseTo(0.15, 9);
    expect(layerHeight(2, 50, [0.02, 0.07])).toBe(0.07);
  });
});
