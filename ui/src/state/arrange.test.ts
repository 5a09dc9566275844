import { describe, expect, it } from 'vitest';
import { arrangeGroups, between, placementFromPacked } from './arrange';
import type { PlateObject } from './plate';
import { composeMatrix, identityTransform, placedBounds, type Transform } from './transform';

// A box 10 x 20 x 5 mm with a corner at the origin (its eight corners are enough for bounds).
const box = new Float32Array([0, 0, 0, 10, 0, 0, 0, 20, 0, 10, 20, 0, 0, 0, 5, 10, 0, 5, 0, 20, 5, 10, 20, 5]);
const pivot: [number, number, number] = [5, 10, 2.5];

function rowMajor(c: number, s: number, t: [number, number, number]): Record<string, number> {
  return { X00: c, X01: -s, X02: 0, X03: t[0], X10: s, X11: c, X12: 0, X13: t[1], X20: 0, X21: 0, X22: 1, X23: t[2], X30: 0, X31: 0, X32: 0, X33: 1 };
}

describe('placement from the packer', () => {
  const cases: { what: string; start: Transform; c: number; s: number; min: number[]; max: number[] }[] = [
    { what: 'a quarter turn', start: identityTransform(), c: 0, s: 1, min: [20, 35, 0], max: [40, 45, 5] },
    { what: 'no turn', start: identityTransform(), c: 1, s: 0, min: [25, 30, 0], max: [35, 50, 5] },
    // Already turned half-way round and lifted: the packer's turn adds to it, and it lands on the plate.
    {
      what: 'a turned, lifted model',
      start: { position: [7, 7, 30], rotation: [0, 0, 180], scale: [1, 1, 1] },
      c: 0,
      s: 1,
      min: [20, 35, 0],
      max: [40, 45, 5],
    },
    { what: 'a scaled model', start: { position: [0, 0, 0], rotation: [0, 0, 0], scale: [2, 1, 1] }, c: 1, s: 0, min: [20, 30, 0], max: [40, 50, 5] },
  ];
  for (const c of cases) {
    it(`puts ${c.what} where the packer said`, () => {
      const t = placementFromPacked(c.start, pivot, box, rowMajor(c.c, c.s, [30, 40, 0]));
      const b = placedBounds(box, composeMatrix(t, pivot));
      for (let i = 0; i < 3; i++) {
        expect(b.min[i]).toBeCloseTo(c.min[i], 4);
        expect(b.max[i]).toBeCloseTo(c.max[i], 4);
      }
    });
  }
});

describe('arrange groups', () => {
  const o = (id: string, meshUUID: string, t: Transform): PlateObject => ({ id, uuid: id, meshUUID, name: id, pivot, transform: t });
  it('treats objects of one mesh, scaled and turned alike, as copies of one model', () => {
    const t = identityTransform();
    const groups = arrangeGroups([o('a', 'm1', t), o('b', 'm1', { ...t, position: [50, 0, 0] }), o('c', 'm1', { ...t, scale: [2, 2, 2] }), o('d', 'm2', t)]);
    expect(groups.map((g) => g.objects.map((x) => x.id))).toEqual([['a', 'b'], ['c'], ['d']]);
  });
  it('moves between placements the short way round', () => {
    const a: Transform = { position: [0, 0, 0], rotation: [0, 0, 350], scale: [1, 1, 1] };
    const b: Transform = { position: [10, 0, 0], rotation: [0, 0, 10], scale: [1, 1, 1] };
    const m = between(a, b, 0.5);
    expect(m.position[0]).toBeCloseTo(5);
    expect(m.rotation[2]).toBeCloseTo(360);
  });
});
