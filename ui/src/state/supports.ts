import { Matrix4, Vector3 } from 'three';
import type { Vec3 } from './transform';

// Supports of one model as the editor keeps them: the configuration they were planned with, the
// planner's answer (structure, points, baseplate), the user's edits of its points, and the
// placement the model had when they were planned. Everything here is plain data, so it lives
// in the plate's undo history, in the browser's copy of the plate and in saved plate files.

// The planner's configuration, in the keys the server reads.
export interface SupportCfg {
  head_penetration_mm: number;
  head_front_radius_mm: number;
  head_back_radius_mm: number;
  head_width_mm: number;
  base_radius_mm: number;
  base_height_mm: number;
  object_elevation_mm: number;
  head_fallback_radius_mm: number;
  threshold: number;
  Overhang_angle: number;
  Min_dist: number;
  bracing: boolean;
  isOrient: boolean;
  b2b: boolean;
  tree: boolean;
}

export type PresetName = 'light' | 'medium' | 'heavy';

// What the panel asks for beside the configuration.
export interface SupportChoice {
  preset: PresetName | 'custom';
  cfg: SupportCfg;
  baseplate: boolean;
}

// The server's defaults (a copy held to its registry by the server's tests; adoptSchema takes
// the server's own once the interface has them).
export const DEFAULT_CFG: SupportCfg = {
  head_penetration_mm: 0.2,
  head_front_radius_mm: 0.2,
  head_back_radius_mm: 0.5,
  head_width_mm: 1.0,
  base_radius_mm: 1.5,
  base_height_mm: 0.5,
  object_elevation_mm: 5,
  head_fallback_radius_mm: 0.2,
  threshold: 45,
  Overhang_angle: 45,
  Min_dist: 2.0,
  bracing: true,
  isOrient: false,
  b2b: true,
  tree: true,
};

// Light: thin pins far apart, easy to break off, for small detailed models. Heavy: thick pins
// close together on their own pillars, braced, on a baseplate, for big and heavy models.
export const PRESETS: Record<PresetName, { cfg: Partial<SupportCfg>; baseplate: boolean; text: string }> = {
  light: {
    cfg: { head_front_radius_mm: 0.15, head_back_radius_mm: 0.35, Min_dist: 3, base_radius_mm: 1.0, tree: true, bracing: false },
    baseplate: false,
    text: 'thin pins 3 mm apart, shared pillars, no bracing, no baseplate',
  },
  medium: { cfg: {}, baseplate: true, text: 'pins 2 mm apart, shared braced pillars, baseplate' },
  heavy: {
    cfg: { head_front_radius_mm: 0.3, head_back_radius_mm: 0.7, Min_dist: 1.5, base_radius_mm: 2.0, base_height_mm: 0.8, tree: false, bracing: true },
    baseplate: true,
    text: 'thick pins 1.5 mm apart, a pillar each, braced, baseplate',
  },
};

export function presetChoice(name: PresetName): SupportChoice {
  const p = PRESETS[name];
  return { preset: name, cfg: { ...DEFAULT_CFG, ...p.cfg }, baseplate: p.baseplate };
}

// Every configuration field in the Advanced part of the panel, in plain words.
export interface CfgField {
  key: keyof SupportCfg;
  label: string;
  unit: string; // '' for switches
  min?: number;
  max?: number; // from the server's schema, once it is known
  step?: number;
  help: string;
}

export const CFG_FIELDS: CfgField[] = [
  {
    key: 'Min_dist',
    label: 'Spacing of support points',
    unit: 'mm',
    min: 0.1,
    step: 0.1,
    help: 'Distance between neighbouring points on an overhang; smaller means more supports',
  },
  { key: 'Overhang_angle', label: 'Overhang angle', unit: '°', min: 0, step: 1, help: 'Surfaces within this angle of straight down get support points' },
  {
    key: 'head_front_radius_mm',
    label: 'Tip radius',
    unit: 'mm',
    min: 0.05,
    step: 0.05,
    help: 'Radius of the pin where it touches the model: the mark it leaves',
  },
  {
    key: 'head_penetration_mm',
    label: 'Tip depth into the model',
    unit: 'mm',
    min: 0,
    step: 0.05,
    help: 'How far the pin reaches into the model so that it holds',
  },
  { key: 'head_back_radius_mm', label: 'Pillar radius', unit: 'mm', min: 0.05, step: 0.05, help: 'Radius of the head’s back, the pillars and the bridges' },
  { key: 'head_width_mm', label: 'Head length', unit: 'mm', min: 0, step: 0.1, help: 'Length of the head between tip and pillar' },
  { key: 'base_radius_mm', label: 'Foot radius', unit: 'mm', min: 0, step: 0.1, help: 'Radius of the foot under every pillar that reaches the plate' },
  { key: 'base_height_mm', label: 'Foot and baseplate height', unit: 'mm', min: 0, step: 0.1, help: 'Height of the feet, and thickness of the baseplate' },
  { key: 'object_elevation_mm', label: 'Lift above the plate', unit: 'mm', min: 0, step: 0.5, help: 'Height of the model’s lowest point above the plate' },
  {
    key: 'threshold',
    label: 'Orientation overhang angle',
    unit: '°',
    min: 0,
    step: 1,
    help: 'Overhang angle the automatic orientation weighs (with “Turn the model first”)',
  },
  { key: 'head_fallback_radius_mm', label: 'Fallback tip radius', unit: 'mm', min: 0, step: 0.05, help: 'Kept for other tools; the planner does not use it' },
  { key: 'tree', label: 'Tree: neighbouring heads share pillars', unit: '', help: 'Off: every head gets a pillar of its own' },
  { key: 'bracing', label: 'Bracing between pillars', unit: '', help: 'Cross bridges between neighbouring pillars, helper pillars beside tall ones' },
  { key: 'b2b', label: 'Pillars may stand on the model', unit: '', help: 'Where the way down to the plate is blocked by the model itself' },
  { key: 'isOrient', label: 'Turn the model first', unit: '', help: 'Turn the model to the orientation that needs the least support before planning' },
];

// One field of the server's support configuration schema (GET /support/schema): the server's
// registry is the source of the configuration's defaults and ranges; DEFAULT_CFG and the limits
// of CFG_FIELDS are the copies the panel starts with until it has the server's.
export interface SchemaField {
  key: string;
  kind: 'number' | 'boolean';
  default: number | boolean;
  min?: number;
  max?: number;
  unit?: string;
}

// The schema as the server sent it, checked: entries the editor cannot use are left out.
export function parseSchema(raw: unknown): SchemaField[] {
  if (!Array.isArray(raw)) return [];
  const out: SchemaField[] = [];
  for (const v of raw) {
    const f = v as Record<string, unknown> | null;
    if (!f || typeof f !== 'object' || typeof f.key !== 'string') continue;
    if (f.kind === 'boolean' && typeof f.default === 'boolean') {
      out.push({ key: f.key, kind: 'boolean', default: f.default });
    } else if (f.kind === 'number' && isNum(f.default) && isNum(f.min) && isNum(f.max) && f.min <= f.max) {
      out.push({ key: f.key, kind: 'number', default: f.default, min: f.min, max: f.max, unit: typeof f.unit === 'string' ? f.unit : '' });
    }
  }
  return out;
}

// Takes the server's defaults for every key the editor knows, and its ranges for the panel's
// fields (a field never offers less than the server takes, nor more). Presets chosen afterwards
// start from these defaults.
export function adoptSchema(fields: SchemaField[]): void {
  const defaults = DEFAULT_CFG as unknown as Record<string, number | boolean>;
  for (const f of fields) {
    if (!(f.key in defaults) || typeof defaults[f.key] !== typeof f.default) continue;
    defaults[f.key] = f.default;
    const shown = CFG_FIELDS.find((c) => c.key === f.key);
    if (!shown || f.kind !== 'number') continue;
    shown.min = Math.max(shown.min ?? (f.min as number), f.min as number);
    shown.max = f.max;
  }
}

// A point the planner placed a head at, or the user added: position and surface normal in the
// plate's coordinates at planning time.
export interface SupportPoint {
  ID?: number;
  HeadFrontRadius?: number;
  IsNewIsland?: boolean;
  X: number;
  Y: number;
  Z: number;
  Nx: number;
  Ny: number;
  Nz: number;
}

export interface TreeHead {
  id: number;
  pos: { X: number; Y: number; Z: number };
}

// The planner's answer, kept as the server sent it ("tree" goes back to /support/mesh as is).
export interface SupportAnswer {
  tree: { heads: TreeHead[] | null; head_indices: number[] | null; [k: string]: unknown };
  orient?: number[];
  baseV?: unknown;
  baseT?: unknown;
  points: SupportPoint[];
}

export interface ModelSupports {
  key: string; // names this answer's mesh in the editor's caches; new at every planning
  meshUUID: string; // the mesh they were planned on
  matrix: number[]; // the model's placement then (column-major)
  choice: SupportChoice;
  answer: SupportAnswer;
  // The points for the next planning, when the user edited them; null: not edited.
  edited: SupportPoint[] | null;
  // The points the planner was given (null: it placed them all); undefined when not known (a
  // plate from before it was kept).
  asked?: SupportPoint[] | null;
}

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function parsePoint(v: unknown): SupportPoint | null {
  const p = v as Record<string, unknown> | null;
  if (!p || typeof p !== 'object') return null;
  const keys = ['X', 'Y', 'Z', 'Nx', 'Ny', 'Nz'] as const;
  if (!keys.every((k) => isNum(p[k]))) return null;
  const out: SupportPoint = { X: p.X as number, Y: p.Y as number, Z: p.Z as number, Nx: p.Nx as number, Ny: p.Ny as number, Nz: p.Nz as number };
  if (isNum(p.HeadFrontRadius)) out.HeadFrontRadius = p.HeadFrontRadius;
  return out;
}

// The server's answer, checked for what the editor reads from it.
export function parseAnswer(v: unknown): SupportAnswer {
  const a = v as Record<string, unknown> | null;
  const tree = a?.tree as Record<string, unknown> | undefined;
  if (!a || !tree || typeof tree !== 'object') throw new Error('the answer holds no support structure');
  const heads = tree.heads === null ? [] : tree.heads;
  if (!Array.isArray(heads)) throw new Error('the answer holds no support heads');
  const points = Array.isArray(a.points) ? a.points.map(parsePoint).filter((p): p is SupportPoint => !!p) : [];
  return { ...(a as object), tree: tree as SupportAnswer['tree'], points } as SupportAnswer;
}

export function parseCfg(v: unknown): SupportCfg {
  const r = (v && typeof v === 'object' ? v : {}) as Record<string, unknown>;
  const out = { ...DEFAULT_CFG } as Record<string, number | boolean>;
  for (const k of Object.keys(DEFAULT_CFG) as (keyof SupportCfg)[]) {
    const d = DEFAULT_CFG[k];
    if (typeof d === 'boolean' ? typeof r[k] === 'boolean' : isNum(r[k])) out[k] = r[k] as number | boolean;
  }
  return out as unknown as SupportCfg;
}

// Supports read back from the browser's copy of the plate or a plate file; null when damaged.
export function parseModelSupports(v: unknown): ModelSupports | null {
  const r = v as Record<string, unknown> | null;
  if (!r || typeof r !== 'object' || typeof r.meshUUID !== 'string' || !Array.isArray(r.matrix) || r.matrix.length !== 16 || !r.matrix.every(isNum))
    return null;
  try {
    const c = (r.choice ?? {}) as Record<string, unknown>;
    const preset = ['light', 'medium', 'heavy'].includes(c.preset as string) ? (c.preset as PresetName) : 'custom';
    return {
      key: typeof r.key === 'string' && r.key ? r.key : `supp-${Math.random().toString(36).slice(2)}`,
      meshUUID: r.meshUUID,
      matrix: r.matrix as number[],
      choice: { preset, cfg: parseCfg(c.cfg), baseplate: c.baseplate === true },
      answer: parseAnswer(r.answer),
      edited: Array.isArray(r.edited) ? r.edited.map(parsePoint).filter((p): p is SupportPoint => !!p) : null,
      ...(r.asked === null ? { asked: null } : Array.isArray(r.asked) ? { asked: r.asked.map(parsePoint).filter((p): p is SupportPoint => !!p) } : {}),
    };
  } catch {
    return null;
  }
}

// The heads the structure really carries, by point index: a head whose routing failed stays in
// the list with id −1 and holds nothing.
export function headedPoints(a: SupportAnswer): Set<number> {
  const out = new Set<number>();
  const heads = a.tree.heads ?? [];
  const idx = a.tree.head_indices ?? [];
  idx.forEach((k, i) => {
    if (heads[k]?.id === i) out.add(i);
  });
  return out;
}

export function validHeads(a: SupportAnswer): TreeHead[] {
  return (a.tree.heads ?? []).filter((h) => h.id >= 0);
}

// Points the planner could give no head: islands and overhangs that would print in mid-air.
// A point within 0.2 mm of one with a head shares it (the planner merges such points).
export function pointsWithoutHead(a: SupportAnswer): SupportPoint[] {
  const headed = headedPoints(a);
  const held = a.points.filter((_, i) => headed.has(i));
  return a.points.filter((p, i) => !headed.has(i) && !held.some((q) => Math.hypot(q.X - p.X, q.Y - p.Y, q.Z - p.Z) < 0.2));
}

// The points the next planning starts from: the user's edits, or all points of the answer.
export function currentPoints(s: ModelSupports): SupportPoint[] {
  return s.edited ?? s.answer.points;
}

export function addPoint(s: ModelSupports, at: Vec3, normal: Vec3): ModelSupports {
  const n = new Vector3(...normal).normalize();
  const p: SupportPoint = { X: at[0], Y: at[1], Z: at[2], Nx: n.x, Ny: n.y, Nz: n.z, HeadFrontRadius: s.choice.cfg.head_front_radius_mm };
  return { ...s, edited: [...currentPoints(s), p] };
}

// Removes the point nearest to `at` (a click on a head), within `reach` mm; null when none is.
export function removePointNear(s: ModelSupports, at: Vec3, reach: number): ModelSupports | null {
  const pts = currentPoints(s);
  let best = -1;
  let bestD = reach;
  pts.forEach((p, i) => {
    const d = Math.hypot(p.X - at[0], p.Y - at[1], p.Z - at[2]);
    if (d <= bestD) {
      bestD = d;
      best = i;
    }
  });
  if (best < 0) return null;
  return { ...s, edited: pts.filter((_, i) => i !== best) };
}

// How the edits differ from the planned points, for the panel's line.
export function editCounts(s: ModelSupports): { added: number; removed: number } {
  if (!s.edited) return { added: 0, removed: 0 };
  const key = (p: SupportPoint) => `${p.X.toFixed(4)},${p.Y.toFixed(4)},${p.Z.toFixed(4)}`;
  const before = new Set(s.answer.points.map(key));
  const after = new Set(s.edited.map(key));
  return { added: [...after].filter((k) => !before.has(k)).length, removed: [...before].filter((k) => !after.has(k)).length };
}

// How the supports follow the model. Turning about the vertical axis and moving across the
// plate carry them along (they still meet the model, and the plate is flat); any other change
// (lifting, tilting, scaling, another mesh) leaves them behind: null, they are stale.
export function supportsPlacement(s: ModelSupports, meshUUID: string, now: Matrix4): Matrix4 | null {
  if (s.meshUUID !== meshUUID) return null;
  const then = new Matrix4().fromArray(s.matrix);
  const d = now.clone().multiply(then.clone().invert());
  const e = d.elements;
  const tol = 1e-4;
  const near = (a: number, b: number) => Math.abs(a - b) <= tol;
  // Columns: x axis (0,1,2), y axis (4,5,6), z axis (8,9,10), translation (12,13,14).
  if (!near(e[2], 0) || !near(e[6], 0) || !near(e[8], 0) || !near(e[9], 0) || !near(e[10], 1)) return null;
  if (!near(e[0] * e[0] + e[1] * e[1], 1) || !near(e[4] * e[4] + e[5] * e[5], 1) || !near(e[0] * e[4] + e[1] * e[5], 0)) return null;
  if (!near(e[0] * e[5] - e[1] * e[4], 1)) return null;
  if (Math.abs(e[14]) > 1e-3) return null;
  return d;
}

// A point in the plate's coordinates now, taken back to planning coordinates.
export function toPlanning(d: Matrix4, at: Vec3, normal: Vec3): { at: Vec3; normal: Vec3 } {
  const inv = d.clone().invert();
  const p = new Vector3(...at).applyMatrix4(inv);
  const n = new Vector3(...normal).transformDirection(inv);
  return { at: [p.x, p.y, p.z], normal: [n.x, n.y, n.z] };
}
