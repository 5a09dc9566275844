import { Matrix4, Vector3 } from 'three';
import type { Vec3 } from './transform';

// Hollowing and drain holes of one model, as the plate keeps them: the settings the model was
// hollowed with, and the drain holes placed on it (on the model's own mesh, so they move,
// turn and scale with it), pending until they are drilled.

export const PRECISIONS = ['draft', 'coarse', 'normal', 'fine', 'finest'] as const;

export interface HollowSettings {
  thickness: number; // wall, mm
  precision: number; // 1 draft … 5 finest
  infill: boolean;
}

export const DEFAULT_HOLLOW: HollowSettings = { thickness: 2, precision: 3, infill: false };

export interface DrainHole {
  id: string;
  at: Vec3; // on the surface, in the mesh's own coordinates
  normal: Vec3; // outward surface normal there, mesh coordinates
  radius: number; // mm on the plate
  depth: number; // mm on the plate, from the surface inward
  drilled: boolean;
}

export interface ModelHollow {
  settings: HollowSettings | null; // null: not hollowed
  holes: DrainHole[];
}

// The cylinder of a hole on the plate: from 1 mm outside the surface to `depth` inside, along
// the inward normal. `m` is the model's placement.
export function holeCylinder(h: DrainHole, m: Matrix4): { radius: number; start: Vec3; end: Vec3 } {
  const p = new Vector3(...h.at).applyMatrix4(m);
  const n = new Vector3(...h.normal).transformDirection(m).normalize();
  const start = p.clone().addScaledVector(n, 1);
  const end = p.clone().addScaledVector(n, -h.depth);
  return { radius: h.radius, start: [start.x, start.y, start.z], end: [end.x, end.y, end.z] };
}

// The request's record of a hole.
export function holeRecord(h: DrainHole, m: Matrix4): Record<string, number> {
  const c = holeCylinder(h, m);
  return { radius: c.radius, start_x: c.start[0], start_y: c.start[1], start_z: c.start[2], end_x: c.end[0], end_y: c.end[1], end_z: c.end[2] };
}

// The hole in the mesh's own frame, for a model placed by m at the uniform scale k: the
// cylinder as drilled on the plate, carried back (its radius in the mesh's units).
export function holeInMesh(
  h: DrainHole,
  m: Matrix4,
  k: number,
): { radius: number; start_x: number; start_y: number; start_z: number; end_x: number; end_y: number; end_z: number } {
  const c = holeCylinder(h, m);
  const back = m.clone().invert();
  const start = new Vector3(...c.start).applyMatrix4(back);
  const end = new Vector3(...c.end).applyMatrix4(back);
  return { radius: c.radius / k, start_x: start.x, start_y: start.y, start_z: start.z, end_x: end.x, end_y: end.y, end_z: end.z };
}

export function hollowSummary(h: ModelHollow | undefined): string {
  if (!h) return '';
  const parts: string[] = [];
  if (h.settings) parts.push(`hollow ${h.settings.thickness} mm${h.settings.infill ? ' with infill' : ''}`);
  const drilled = h.holes.filter((x) => x.drilled).length;
  const pending = h.holes.length - drilled;
  if (drilled) parts.push(`${drilled} hole${drilled > 1 ? 's' : ''}`);
  if (pending) parts.push(`${pending} hole${pending > 1 ? 's' : ''} to drill`);
  return parts.join(', ');
}

const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const vec = (v: unknown): v is Vec3 => Array.isArray(v) && v.length === 3 && v.every(num);

export function parseHollow(v: unknown): ModelHollow | null {
  const r = v as Record<string, unknown> | null;
  if (!r || typeof r !== 'object') return null;
  const s = r.settings as Record<string, unknown> | null;
  const settings =
    s && num(s.thickness) && s.thickness > 0 && num(s.precision) && s.precision >= 1 && s.precision <= 5
      ? { thickness: s.thickness, precision: Math.round(s.precision), infill: s.infill === true }
      : null;
  const holes = Array.isArray(r.holes)
    ? r.holes
        .filter(
          (x): x is DrainHole => !!x && typeof x.id === 'string' && vec(x.at) && vec(x.normal) && num(x.radius) && x.radius > 0 && num(x.depth) && x.depth > 0,
        )
        .map((x) => ({ id: x.id, at: x.at, normal: x.normal, radius: x.radius, depth: x.depth, drilled: x.drilled === true }))
    : [];
  return settings || holes.length ? { settings, holes } : null;
}
