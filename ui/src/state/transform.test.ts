import { describe, expect, it } from 'vitest';
import { Matrix4 } from 'three';
import {
  composeMatrix,
  decomposeMatrix,
  fromObjectMatrix,
  insideVolume,
  keepLift,
  layOnPlate,
  placedBounds,
  toObjectMatrix,
  type Transform,
} from './transform';

const cube = new Float32Array([0, 0, 0, 10, 0, 0, 10, 20, 0, 0, 20, 0, 0, 0, 30, 10, 0, 30, 10, 20, 30, 0, 20, 30]);
const pivot: [number, number, number] = [5, 10, 15];

describe('placement', () => {
  it('puts the pivot at the position, so a model can be centred by typing 0, 0', () => {
    const t: Transform = { position: [1, 2, 15], rotation: [0, 0, 0], scale: [1, 1, 1] };
    const b = placedBounds(cube, composeMatrix(t, pivot));
    expect(b.min).toEqual([-4, -8, 0]);
    expect(b.max).toEqual([6, 12, 30]);
  });

  it('writes the store matrix row-major with the translation in column 3', () => {
    const m = composeMatrix({ position: [7, 8, 9], rotation: [0, 0, 0], scale: [2, 2, 2] }, [0, 0, 0]);
    const rec = toObjectMatrix(m);
    expect([rec.X03, rec.X13, rec.X23, rec.X33]).toEqual([7, 8, 9, 1]);
    expect([rec.X00, rec.X30]).toEqual([2, 0]);
    expect(fromObjectMatrix(rec).equals(m)).toBe(true);
  });

  it('reads back what the gizmo leaves in a matrix', () => {
    const t: Transform = { position: [3, -4, 12], rotation: [30, -45, 60], scale: [1.5, 1.5, 0.5] };
    const back = decomposeMatrix(composeMatrix(t, pivot), pivot);
    back.position.forEach((v, i) => expect(v).toBeCloseTo(t.position[i], 4));
    back.rotation.forEach((v, i) => expect(v).toBeCloseTo(t.rotation[i], 4));
    back.scale.forEach((v, i) => expect(v).toBeCloseTo(t.scale[i], 4));
  });

  it('lays a tilted model on the plate by its lowest corner', () => {
    const t: Transform = { position: [0, 0, 40], rotation: [45, 0, 0], scale: [1, 1, 1] };
    const laid = layOnPlate(t, pivot, cube);
    const b = placedBounds(cube, composeMatrix(laid, pivot));
    expect(b.min[2]).toBeCloseTo(0, 5);
    expect(laid.position.slice(0, 2)).toEqual([0, 0]);
    expect(laid.rotation).toEqual(t.rotation);
  });

  const volume = { width: 100, depth: 60, height: 50 };
  it.each([
    ['inside', [-50, -30, 0], [50, 30, 50], true],
    ['past +X', [-10, -10, 0], [50.1, 10, 10], false],
    ['below the plate', [-10, -10, -0.5], [10, 10, 10], false],
    ['above the build height', [-10, -10, 0], [10, 10, 50.2], false],
    ['within float noise of the edge', [-50.0005, -30, -0.0005], [10, 10, 10], true],
  ] as const)('knows a box %s', (_n, min, max, inside) => {
    expect(insideVolume({ min: [...min], max: [...max] }, volume)).toBe(inside);
  });

  // The cube is 30 mm tall; at z = 15 + lift its lowest point is at `lift`.
  it.each([
    ['a model on the plate, made half as tall', 0, { scale: [0.5, 0.5, 0.5] }, 0],
    ['a model lifted 25 mm, made larger', 25, { scale: [2, 2, 2] }, 25],
    ['a model lifted 25 mm, laid on its side', 25, { rotation: [90, 0, 0] }, 25],
    ['a model sunk 5 mm into the plate, resized', -5, { scale: [1.2, 1.2, 1.2] }, 0],
  ])('keeps the lowest point of %s where it was', (_n, lift, change, expected) => {
    const before: Transform = { position: [0, 0, 15 + lift], rotation: [0, 0, 0], scale: [1, 1, 1] };
    const after = keepLift(before, { ...before, ...change } as Transform, pivot, cube);
    expect(placedBounds(cube, composeMatrix(after, pivot)).min[2]).toBeCloseTo(expected, 6);
  });

  it('keeps the identity for a store record without a matrix', () => {
    expect(fromObjectMatrix({}).equals(new Matrix4())).toBe(true);
  });
});
