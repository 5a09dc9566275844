import { Euler, Matrix4, Quaternion, Vector3 } from 'three';
import { emptyBounds, type Bounds } from '../mesh/packed';

// Placement of one object on the plate. `position` is where the centre of the mesh's own
// bounding box (its pivot) lands, in millimetres; rotation is in degrees about X, then Y, then Z
// (three's XYZ order); scale is per axis, 1 for the file's size.
export interface Transform {
  position: [number, number, number];
  rotation: [number, number, number];
  scale: [number, number, number];
}

export type Vec3 = [number, number, number];

export function identityTransform(): Transform {
  return { position: [0, 0, 0], rotation: [0, 0, 0], scale: [1, 1, 1] };
}

const DEG = Math.PI / 180;

// Column-major placement matrix M = T(position) * R * S * T(-pivot).
export function composeMatrix(t: Transform, pivot: Vec3): Matrix4 {
  const q = new Quaternion().setFromEuler(new Euler(t.rotation[0] * DEG, t.rotation[1] * DEG, t.rotation[2] * DEG, 'XYZ'));
  const m = new Matrix4().compose(new Vector3(...t.position), q, new Vector3(...t.scale));
  return m.multiply(new Matrix4().makeTranslation(-pivot[0], -pivot[1], -pivot[2]));
}

// The object store keeps placements as row-major "X00".."X33" where Xrc is row r, column c.
export type ObjectMatrix = Record<string, number>;

export function toObjectMatrix(m: Matrix4): ObjectMatrix {
  const out: ObjectMatrix = {};
  for (let r = 0; r < 4; r++) for (let c = 0; c < 4; c++) out[`X${r}${c}`] = m.elements[c * 4 + r];
  return out;
}

export function fromObjectMatrix(rec: ObjectMatrix): Matrix4 {
  const m = new Matrix4();
  for (let r = 0; r < 4; r++) for (let c = 0; c < 4; c++) m.elements[c * 4 + r] = Number(rec[`X${r}${c}`] ?? (r === c ? 1 : 0));
  return m;
}

// Bounds of the placed mesh. Exact (every vertex), so a rotated object still sits exactly on the
// plate after "lay on plate"; a million vertices take a few milliseconds.
export function placedBounds(positions: Float32Array, m: Matrix4): Bounds {
  const e = m.elements;
  const b = emptyBounds();
  for (let i = 0; i < positions.length; i += 3) {
    const x = positions[i],
      y = positions[i + 1],
      z = positions[i + 2];
    const wx = e[0] * x + e[4] * y + e[8] * z + e[12];
    const wy = e[1] * x + e[5] * y + e[9] * z + e[13];
    const wz = e[2] * x + e[6] * y + e[10] * z + e[14];
    if (wx < b.min[0]) b.min[0] = wx;
    if (wx > b.max[0]) b.max[0] = wx;
    if (wy < b.min[1]) b.min[1] = wy;
    if (wy > b.max[1]) b.max[1] = wy;
    if (wz < b.min[2]) b.min[2] = wz;
    if (wz > b.max[2]) b.max[2] = wz;
  }
  return b;
}

// Moves the object straight down (or up) until its lowest point touches the plate.
export function layOnPlate(t: Transform, pivot: Vec3, positions: Float32Array): Transform {
  const b = placedBounds(positions, composeMatrix(t, pivot));
  if (!(b.min[2] <= b.max[2])) return t;
  return { ...t, position: [t.position[0], t.position[1], t.position[2] - b.min[2]] };
}

// After a turn or a resize: the model's lowest point goes back to the height it had before, so
// a model lifted off the plate (for supports) keeps its lift and one on the plate stays on it.
// A model that reached below the plate comes up onto it.
export function keepLift(before: Transform, after: Transform, pivot: Vec3, positions: Float32Array): Transform {
  const was = placedBounds(positions, composeMatrix(before, pivot)).min[2];
  const now = placedBounds(positions, composeMatrix(after, pivot)).min[2];
  if (!Number.isFinite(was) || !Number.isFinite(now)) return after;
  const lift = Math.max(0, was);
  return { ...after, position: [after.position[0], after.position[1], after.position[2] + lift - now] };
}

// Reads back a placement from a matrix made by composeMatrix (as the gizmo leaves it).
export function decomposeMatrix(m: Matrix4, pivot: Vec3): Transform {
  const withPivot = m.clone().multiply(new Matrix4().makeTranslation(pivot[0], pivot[1], pivot[2]));
  const pos = new Vector3();
  const q = new Quaternion();
  const s = new Vector3();
  withPivot.decompose(pos, q, s);
  const e = new Euler().setFromQuaternion(q, 'XYZ');
  return {
    position: [pos.x, pos.y, pos.z],
    rotation: [e.x / DEG, e.y / DEG, e.z / DEG],
    scale: [s.x, s.y, s.z],
  };
}

// The build volume: the screen area centred on the origin, from the plate (z = 0) up to the
// build height. The slicer places meshes relative to the screen centre.
export interface Volume {
  width: number;
  depth: number;
  height: number;
}

export const VOLUME_TOLERANCE = 1e-3;

export function insideVolume(b: Bounds, v: Volume): boolean {
  const t = VOLUME_TOLERANCE;
  return (
    b.min[0] >= -v.width / 2 - t &&
    b.max[0] <= v.width / 2 + t &&
    b.min[1] >= -v.depth / 2 - t &&
    b.max[1] <= v.depth / 2 + t &&
    b.min[2] >= -t &&
    b.max[2] <= v.height + t
  );
}

// Rounds for display and typed input: hides float noise such as 9.999999 without losing the
// micrometre scale that resin printing works at.
export function tidy(v: number, digits = 3): number {
  const f = 10 ** digits;
  const r = Math.round(v * f) / f;
  return Object.is(r, -0) ? 0 : r;
}
