import { Matrix4 } from 'three';
import { describe, expect, it } from 'vitest';
import { overlappingIds, type PlacedMesh } from './overlap';
import { placedBounds } from './transform';
import { boxes } from '../mesh/test-boxes';

const block = boxes([0, 0, 0, 10, 10, 10]);
// An L of two bars, 20 mm long and 5 mm wide, in the corner at the origin.
const ell = boxes([0, 0, 0, 20, 5, 5], [0, 5, 0, 5, 20, 5]);

function placed(id: string, mesh: { positions: Float32Array; indices: Uint32Array }, matrix: Matrix4): PlacedMesh {
  return { id, ...mesh, matrix, bounds: placedBounds(mesh.positions, matrix) };
}
const at = (x: number, y: number, z = 0) => new Matrix4().makeTranslation(x, y, z);
// The L turned half round and moved so that its corner is at (x, y).
const turnedAt = (x: number, y: number) => at(x, y).multiply(new Matrix4().makeRotationZ(Math.PI));

describe('overlapping models', () => {
  it.each([
    ['blocks apart', [placed('a', block, at(0, 0)), placed('b', block, at(15, 0))], []],
    ['blocks that only touch', [placed('a', block, at(0, 0)), placed('b', block, at(10, 0))], []],
    ['blocks that share a millimetre', [placed('a', block, at(0, 0)), placed('b', block, at(9, 3))], ['a', 'b']],
    ['a block above another', [placed('a', block, at(0, 0)), placed('b', block, at(2, 2, 12))], []],
    ["Ls nested into each other's box", [placed('a', ell, at(0, 0)), placed('b', ell, turnedAt(26, 26))], []],
    ['Ls whose arms cross', [placed('a', ell, at(0, 0)), placed('b', ell, turnedAt(24, 24))], ['a', 'b']],
    ['two of three', [placed('a', block, at(0, 0)), placed('b', block, at(40, 0)), placed('c', block, at(45, 5))], ['b', 'c']],
  ])('%s', (_name, models, expected) => {
    expect([...overlappingIds(models as PlacedMesh[])].sort()).toEqual(expected);
  });
});
