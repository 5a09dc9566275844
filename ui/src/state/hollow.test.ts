import { describe, expect, it } from 'vitest';
import { holeCylinder, holeInMesh, holeRecord, hollowSummary, parseHollow, type DrainHole } from './hollow';
import { composeMatrix } from './transform';

const hole: DrainHole = { id: 'h', at: [0, 0, 10], normal: [0, 0, 1], radius: 1.5, depth: 4, drilled: false };

describe('drain holes', () => {
  it('run from 1 mm outside the surface to their depth inside, along the placed model', () => {
    // The model is turned a quarter about X (its top faces -Y) and moved: the hole follows.
    const m = composeMatrix({ position: [5, 0, 0], rotation: [90, 0, 0], scale: [2, 2, 2] }, [0, 0, 0]);
    const c = holeCylinder(hole, m);
    const close = (a: number[], b: number[]) => a.forEach((v, i) => expect(v).toBeCloseTo(b[i], 5));
    close(c.start, [5, -21, 0]);
    close(c.end, [5, -16, 0]);
    expect(holeRecord(hole, m)).toMatchObject({ radius: 1.5, start_y: c.start[1], end_y: c.end[1] });
  });

  it('are read back as saved; damaged ones are left out', () => {
    const h = { settings: { thickness: 2, precision: 4, infill: true }, holes: [hole, { ...hole, id: 'x', radius: -1 }, { ...hole, id: 'y', at: [1, 2] }] };
    const back = parseHollow(JSON.parse(JSON.stringify(h)))!;
    expect(back).toEqual({ settings: h.settings, holes: [hole] });
    expect(parseHollow({ settings: { thickness: 2, precision: 9 }, holes: [] })).toBeNull();
    expect(hollowSummary({ settings: h.settings, holes: [{ ...hole, drilled: true }, hole] })).toBe('hollow 2 mm with infill, 1 hole, 1 hole to drill');
  });
});

describe('a drain hole in the mesh frame', () => {
  it('is the plate cylinder carried back by the placement, its radius in mesh units', () => {
    const m = composeMatrix({ position: [10, -4, 3], rotation: [0, 0, 90], scale: [2, 2, 2] }, [1, 1, 1]);
    const r = holeInMesh({ ...hole, at: [1, 1, 2], depth: 6 }, m, 2);
    // 1 mm outside the surface on the plate is 0.5 in the mesh, 6 mm in is 3.
    expect([r.start_x, r.start_y, r.start_z].map((v) => +v.toFixed(6))).toEqual([1, 1, 2.5]);
    expect([r.end_x, r.end_y, r.end_z].map((v) => +v.toFixed(6))).toEqual([1, 1, -1]);
    expect(r.radius).toBeCloseTo(0.75, 9);
  });
});
