import { describe, expect, it } from 'vitest';
import { answersApart, parsePlate, serializePlate } from './plate';
import { composeMatrix, type Transform } from './transform';
import {
  addPoint,
  editCounts,
  parseModelSupports,
  pointsWithoutHead,
  presetChoice,
  removePointNear,
  supportsPlacement,
  toPlanning,
  type ModelSupports,
  type SupportAnswer,
} from './supports';

const point = (x: number, y: number, z: number) => ({ X: x, Y: y, Z: z, Nx: 0, Ny: 0, Nz: -1 });

// Three points: 0 has a head, 1 had one that routing dropped (id −1), 2 has none; 3 lies
// 0.05 mm from 0 and shares its head.
const answer = (): SupportAnswer => ({
  tree: {
    heads: [
      { id: 0, pos: { X: 0, Y: 0, Z: 5 } },
      { id: -1, pos: { X: 10, Y: 0, Z: 5 } },
    ],
    head_indices: [0, 1, 0, 0],
  },
  points: [point(0, 0, 5), point(10, 0, 5), point(20, 0, 5), point(0.05, 0, 5)],
});

const base: Transform = { position: [0, 0, 10], rotation: [0, 0, 0], scale: [1, 1, 1] };
const pivot: [number, number, number] = [1, 2, 3];
const supportsAt = (t: Transform): ModelSupports => ({
  key: 'k',
  meshUUID: 'm',
  matrix: composeMatrix(t, pivot).toArray(),
  choice: presetChoice('medium'),
  answer: answer(),
  edited: null,
});

describe('supports', () => {
  it('finds the points the structure holds no head for', () => {
    expect(pointsWithoutHead(answer()).map((p) => p.X)).toEqual([10, 20]);
  });

  it('follow the model across the plate and about the vertical, and are left behind otherwise', () => {
    const s = supportsAt(base);
    const cases: [string, Partial<Transform>, string, boolean][] = [
      ['unchanged', {}, 'm', true],
      ['moved across', { position: [30, -12, 10] }, 'm', true],
      ['turned about Z', { rotation: [0, 0, 90] }, 'm', true],
      ['lifted', { position: [0, 0, 12] }, 'm', false],
      ['tilted', { rotation: [10, 0, 0] }, 'm', false],
      ['scaled', { scale: [1.1, 1.1, 1.1] }, 'm', false],
      ['mirrored', { scale: [-1, 1, 1] }, 'm', false],
      ['another mesh', {}, 'other', false],
    ];
    for (const [name, change, mesh, follows] of cases) {
      const d = supportsPlacement(s, mesh, composeMatrix({ ...base, ...change }, pivot));
      expect(d !== null, name).toBe(follows);
    }
    // A click on the moved model goes back to where the supports were planned.
    const d = supportsPlacement(s, 'm', composeMatrix({ ...base, position: [30, -12, 10], rotation: [0, 0, 90] }, pivot))!;
    const back = toPlanning(d, [30, -12, 10], [1, 0, 0]);
    // The pivot sits at the placement's position: there now, at the old position then.
    back.at.forEach((v, i) => expect(v).toBeCloseTo(base.position[i], 4));
    back.normal.forEach((v, i) => expect(v).toBeCloseTo([0, -1, 0][i], 6));
  });

  it('edits points and counts what changed', () => {
    let s = supportsAt(base);
    s = removePointNear(s, [19.5, 0, 5], 1)!;
    expect(removePointNear(s, [50, 0, 5], 1)).toBeNull();
    s = addPoint(s, [1, 1, 1], [0, 0, -2]);
    expect(s.edited!.length).toBe(4);
    expect(s.edited![3].Nz).toBeCloseTo(-1);
    expect(editCounts(s)).toEqual({ added: 1, removed: 1 });
  });

  it('read back as saved, and a damaged record is dropped', () => {
    const s = { ...supportsAt(base), edited: [point(1, 2, 3)] };
    const back = parseModelSupports(JSON.parse(JSON.stringify(s)));
    expect(back).toEqual(s);
    expect(parseModelSupports({ ...s, matrix: [1, 2] })).toBeNull();
    expect(parseModelSupports({ ...s, answer: { points: [] } })).toBeNull();
    expect(parseModelSupports({ ...s, choice: { cfg: { Min_dist: 'x', tree: false } } })!.choice.cfg).toMatchObject({ Min_dist: 2, tree: false });
  });

  it('are remembered once for all copies, or left out when the browser has no room', () => {
    const sup = supportsAt(base);
    const o = { id: 'a', uuid: 'u', meshUUID: 'm', name: 'A', pivot, transform: base, supports: sup };
    const plate = { objects: [o, { ...o, id: 'b', transform: { ...base, position: [40, 0, 10] as [number, number, number] } }], selected: [] };
    const text = serializePlate(plate);
    expect(text.split('"head_indices"').length - 1).toBe(1);
    const back = parsePlate(text);
    expect(back.objects.map((x) => x.supports)).toEqual([sup, sup]);
    const bare = parsePlate(serializePlate(plate, () => 'none'));
    expect(bare.objects.map((x) => [x.id, x.supports])).toEqual([
      ['a', undefined],
      ['b', undefined],
    ]);
  });

  it('kept apart are only named in the text and come back from where they were kept', () => {
    const sup = supportsAt(base);
    const o = { id: 'a', uuid: 'u', meshUUID: 'm', name: 'A', pivot, transform: base, supports: sup };
    const plate = { objects: [o, { ...o, id: 'b', supports: { ...sup, key: 'other' } }], selected: [] };
    const text = serializePlate(plate, (k) => (k === sup.key ? 'apart' : 'inline'));
    expect(Object.keys(JSON.parse(text).answers)).toEqual(['other']);
    expect(answersApart(text)).toEqual([sup.key]);
    expect(parsePlate(text, { [sup.key]: sup.answer }).objects.map((x) => x.supports)).toEqual([sup, { ...sup, key: 'other' }]);
    // Lost where it was kept: that model has no supports, the plate is otherwise whole.
    expect(parsePlate(text).objects.map((x) => [x.id, x.supports?.key])).toEqual([
      ['a', undefined],
      ['b', 'other'],
    ]);
    expect(answersApart('{not json')).toEqual([]);
  });
});
