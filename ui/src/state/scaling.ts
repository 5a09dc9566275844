import type { Vec3 } from './transform';

// Pixels of drag on the centre scale handle that add the model's size once more: right or up
// grows the model, left or down shrinks it, in proportion to the drag.
export const PIXELS_PER_SIZE = 200;
// No handle shrinks a model below a hundredth of its size at the drag's start, nor mirrors it.
const SMALLEST = 0.01;

// The scale a gizmo drag leaves, from the scale at the drag's start, the scale the gizmo made
// of the pointer's movement, the handle held ("X", "XY", "XYZ" ...), whether proportions are
// kept, and how far the pointer moved (pixels to the right plus pixels up). The gizmo's own
// centre-handle figure is the ratio of the pointer's distances from the centre, which explodes
// near the centre, where the handle is; the drag length replaces it.
export function draggedScale(start: Vec3, dragged: Vec3, handle: string, keep: boolean, dragPixels: number, snap: number | null = null): Vec3 {
  let out: Vec3;
  if (handle === 'XYZ') {
    const f = Math.max(SMALLEST, 1 + dragPixels / PIXELS_PER_SIZE);
    out = start.map((s) => s * f) as Vec3;
  } else if (keep) {
    // The axis the handle moved most sets the factor for all three.
    let f = 1;
    for (let k = 0; k < 3; k++) {
      const r = dragged[k] / start[k];
      if (Number.isFinite(r) && Math.abs(r - 1) > Math.abs(f - 1)) f = r;
    }
    f = Math.max(SMALLEST, f);
    out = start.map((s) => s * f) as Vec3;
  } else {
    out = dragged.map((s, k) => Math.max(start[k] * SMALLEST, s)) as Vec3;
  }
  if (snap) out = out.map((s) => Math.max(snap, Math.round(s / snap) * snap)) as Vec3;
  return out;
}

// Room kept free round a model scaled to fit: X and Y margin on each side, and the height its
// supports lift it by (a model on supports stands that much higher).
export const FIT_MARGIN_MM = 1;
export const FIT_LIFT_MM = 5;

// The factor that makes a model of this size (mm, as placed) as large as the build volume lets
// it be, keeping its proportions: down when it is too large, up when it is smaller.
export function fitFactor(size: Vec3, volume: { width: number; depth: number; height: number }): number {
  const room = [
    volume.width - 2 * FIT_MARGIN_MM,
    volume.depth - 2 * FIT_MARGIN_MM,
    volume.height > 2 * FIT_LIFT_MM ? volume.height - FIT_LIFT_MM : volume.height,
  ];
  let f = Infinity;
  for (let k = 0; k < 3; k++) if (size[k] > 0) f = Math.min(f, room[k] / size[k]);
  return Number.isFinite(f) && f > 0 ? f : 1;
}
