import { describe, expect, it } from 'vitest';
import { draggedScale, fitFactor, PIXELS_PER_SIZE } from './scaling';
import type { Vec3 } from './transform';

describe('scale handles', () => {
  const start: Vec3 = [0.6, 0.6, 0.6];
  it.each([
    // The gizmo's own centre figure (6.5×) is ignored: 40 pixels give a fifth more.
    ['centre, 40 pixels right', [3.92, 3.92, 3.92], 'XYZ', true, 40, [0.72, 0.72, 0.72]],
    ['centre, 40 pixels down', [3.92, 3.92, 3.92], 'XYZ', false, -40, [0.48, 0.48, 0.48]],
    ['centre, dragged far past the centre', [1, 1, 1], 'XYZ', true, -5 * PIXELS_PER_SIZE, [0.006, 0.006, 0.006]],
    ['X with proportions kept', [0.9, 0.6, 0.6], 'X', true, 0, [0.9, 0.9, 0.9]],
    ['Z with proportions kept, shrinking', [0.6, 0.6, 0.3], 'Z', true, 0, [0.3, 0.3, 0.3]],
    ['X alone', [0.9, 0.6, 0.6], 'X', false, 0, [0.9, 0.6, 0.6]],
    ['X alone, dragged through the centre (no mirroring)', [-0.3, 0.6, 0.6], 'X', false, 0, [0.006, 0.6, 0.6]],
    ['XY plane with proportions kept', [0.9, 0.75, 0.6], 'XY', true, 0, [0.9, 0.9, 0.9]],
  ])('%s', (_n, dragged, handle, keep, pixels, expected) => {
    const s = draggedScale(start, dragged as Vec3, handle as string, keep as boolean, pixels as number);
    s.forEach((v, k) => expect(v).toBeCloseTo((expected as number[])[k], 9));
  });

  it('snaps to the grid of the snap step', () => {
    expect(draggedScale([1, 1, 1], [1, 1, 1], 'XYZ', true, 27, 0.1).map((v) => +v.toFixed(9))).toEqual([1.1, 1.1, 1.1]);
  });
});

describe('fitFactor', () => {
  it('makes the limiting side fill the room kept on the plate, up or down', () => {
    const mars = { width: 68.04, depth: 120.96, height: 150 };
    // Too wide: X sets the factor (1 mm margin on each side).
    expect(fitFactor([209, 95, 189], mars)).toBeCloseTo(66.04 / 209, 6);
    // A small figurine grows until its height reaches the room left above its supports' lift.
    expect(fitFactor([10, 10, 40], mars)).toBeCloseTo(145 / 40, 6);
    // A flat model without height keeps the factor of its other sides.
    expect(fitFactor([10, 10, 0], mars)).toBeCloseTo(6.604, 6);
  });
});
