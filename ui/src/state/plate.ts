import { parseHollow, type ModelHollow } from './hollow';
import { parseModelSupports, type ModelSupports } from './supports';
import { identityTransform, type Transform, type Vec3 } from './transform';

// One model on the plate. `uuid` names its record in the object store; `meshUUID` names the
// stored mesh (a duplicate shares its original's mesh). `pivot` is the centre of the mesh's own
// bounding box, fixed for a mesh.
export interface PlateObject {
  id: string;
  uuid: string;
  meshUUID: string;
  name: string;
  pivot: Vec3;
  transform: Transform;
  // Supports planned for the model; they follow it only while it keeps its mesh, height and
  // tilt (see supportsPlacement).
  supports?: ModelSupports;
  // Hollowing settings and drain holes.
  hollow?: ModelHollow;
  // What the steps made of the model's mesh, as saved plates and the browser's copy carry it
  // (the editor keeps it per mesh while it runs).
  steps?: MeshSteps;
}

export interface MeshSteps {
  repaired?: boolean;
  oriented?: boolean;
}

// The steps' record as stored, or undefined when it says nothing.
export function parseSteps(v: unknown): MeshSteps | undefined {
  if (typeof v !== 'object' || v === null) return undefined;
  const r = v as Record<string, unknown>;
  const out: MeshSteps = {};
  if (r.repaired === true) out.repaired = true;
  if (r.oriented === true) out.oriented = true;
  return out.repaired || out.oriented ? out : undefined;
}

export interface PlateState {
  objects: PlateObject[];
  selected: string[];
}

export const emptyPlate = (): PlateState => ({ objects: [], selected: [] });

export function addObject(s: PlateState, o: PlateObject): PlateState {
  return { objects: [...s.objects, o], selected: [o.id] };
}

export function removeObjects(s: PlateState, ids: string[]): PlateState {
  const gone = new Set(ids);
  return { objects: s.objects.filter((o) => !gone.has(o.id)), selected: s.selected.filter((id) => !gone.has(id)) };
}

export function updateTransform(s: PlateState, id: string, t: Transform): PlateState {
  return { ...s, objects: s.objects.map((o) => (o.id === id ? { ...o, transform: t } : o)) };
}

// The model takes another mesh (repaired or turned); its id, name and store record stay, so
// undo brings the old mesh back. The steps the old mesh went through are not the new one's: the
// caller that made it says which it went through.
export function replaceMesh(s: PlateState, id: string, meshUUID: string, pivot: Vec3, transform?: Transform): PlateState {
  return {
    ...s,
    objects: s.objects.map((o) => {
      if (o.id !== id) return o;
      const { steps: _steps, ...rest } = o;
      return { ...rest, meshUUID, pivot, transform: transform ?? o.transform };
    }),
  };
}

// The model gives way to its pieces, each placed where it was and selected.
export function replaceByPieces(s: PlateState, id: string, pieces: PlateObject[]): PlateState {
  const at = s.objects.findIndex((o) => o.id === id);
  if (at < 0 || !pieces.length) return s;
  const objects = [...s.objects.slice(0, at), ...pieces, ...s.objects.slice(at + 1)];
  return { objects, selected: pieces.map((o) => o.id) };
}

export function setSupports(s: PlateState, id: string, supports: ModelSupports | undefined): PlateState {
  return { ...s, objects: s.objects.map((o) => (o.id === id ? { ...o, supports } : o)) };
}

export function setHollow(s: PlateState, id: string, hollow: ModelHollow | undefined): PlateState {
  return { ...s, objects: s.objects.map((o) => (o.id === id ? { ...o, hollow } : o)) };
}

export function renameObject(s: PlateState, id: string, name: string): PlateState {
  return { ...s, objects: s.objects.map((o) => (o.id === id ? { ...o, name } : o)) };
}

export function select(s: PlateState, ids: string[]): PlateState {
  const known = new Set(s.objects.map((o) => o.id));
  return { ...s, selected: ids.filter((id) => known.has(id)) };
}

export function selectedObjects(s: PlateState): PlateObject[] {
  const ids = new Set(s.selected);
  return s.objects.filter((o) => ids.has(o.id));
}

// The copy gets its own id and store record but keeps the mesh; it is moved across the plate
// by `shift` (mm in X and Y), to a spot where it does not overlap.
export function duplicateOf(o: PlateObject, newId: string, newUUID: string, shift: [number, number]): PlateObject {
  const t = o.transform;
  return {
    ...o,
    id: newId,
    uuid: newUUID,
    name: copyName(o.name),
    transform: { ...t, position: [t.position[0] + shift[0], t.position[1] + shift[1], t.position[2]] },
  };
}

export function copyName(name: string): string {
  const m = /^(.*) \((\d+)\)$/.exec(name);
  return m ? `${m[1]} (${Number(m[2]) + 1})` : `${name} (2)`;
}

// The plate as remembered in localStorage. Only what a reload needs; validated field by field
// because the stored text may come from an older interface or be edited by hand.
// A support answer is the larger part of the text (some 0.5 MB for a few hundred heads, many MB
// for thousands), so `keep` says for each answer key how it is remembered: written into the
// text once however many copies share it ('inline'), kept apart and only named here ('apart':
// the editor stores it in IndexedDB by its key), or left out ('none': the model keeps no
// supports after a reload).
export type AnswerKeeping = 'inline' | 'apart' | 'none';

export function serializePlate(s: PlateState, keep: (key: string) => AnswerKeeping = () => 'inline'): string {
  const answers: Record<string, unknown> = {};
  const objects = s.objects.map((o) => {
    if (!o.supports) return o;
    const how = keep(o.supports.key);
    if (how === 'none') return { ...o, supports: undefined };
    if (how === 'inline') answers[o.supports.key] = o.supports.answer;
    return { ...o, supports: { ...o.supports, answer: undefined } };
  });
  return JSON.stringify({ version: 1, objects, answers });
}

// Every support answer of the plate by its key.
export function plateAnswers(s: PlateState): Map<string, unknown> {
  const out = new Map<string, unknown>();
  for (const o of s.objects) if (o.supports) out.set(o.supports.key, o.supports.answer);
  return out;
}

// The keys of the answers a remembered plate names but does not hold (kept apart).
export function answersApart(text: string | null): string[] {
  try {
    const raw = JSON.parse(text ?? '') as { objects?: unknown; answers?: Record<string, unknown> };
    if (!Array.isArray(raw?.objects)) return [];
    const inline = raw.answers ?? {};
    const keys = raw.objects.map((o) => (o as { supports?: { key?: unknown } } | null)?.supports?.key);
    return [...new Set(keys.filter((k): k is string => typeof k === 'string' && !(k in inline)))];
  } catch {
    return [];
  }
}

// `apart`: the answers kept apart, by key (an answer that is neither there nor in the text
// leaves its model without supports).
export function parsePlate(text: string | null, apart: Record<string, unknown> = {}): PlateState {
  if (!text) return emptyPlate();
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return emptyPlate();
  }
  const list = (raw as { objects?: unknown })?.objects;
  if (!Array.isArray(list)) return emptyPlate();
  const answers = { ...apart, ...(((raw as { answers?: unknown }).answers ?? {}) as Record<string, unknown>) };
  const objects: PlateObject[] = [];
  for (const item of list) {
    const sup = (item as { supports?: { key?: unknown; answer?: unknown } } | null)?.supports;
    if (sup && typeof sup === 'object' && sup.answer === undefined && typeof sup.key === 'string') sup.answer = answers[sup.key];
    const o = parseObject(item);
    if (o) objects.push(o);
  }
  return { objects, selected: [] };
}

function parseObject(v: unknown): PlateObject | null {
  if (typeof v !== 'object' || v === null) return null;
  const r = v as Record<string, unknown>;
  if (typeof r.id !== 'string' || typeof r.uuid !== 'string' || !r.uuid) return null;
  const t = (r.transform ?? {}) as Record<string, unknown>;
  const base = identityTransform();
  const supports = r.supports ? (parseModelSupports(r.supports) ?? undefined) : undefined;
  const hollow = r.hollow ? (parseHollow(r.hollow) ?? undefined) : undefined;
  const steps = parseSteps(r.steps);
  return {
    ...(supports ? { supports } : {}),
    ...(hollow ? { hollow } : {}),
    ...(steps ? { steps } : {}),
    id: r.id,
    uuid: r.uuid,
    meshUUID: typeof r.meshUUID === 'string' && r.meshUUID ? r.meshUUID : r.uuid,
    name: typeof r.name === 'string' ? r.name : 'Model',
    pivot: vec3(r.pivot, [0, 0, 0]),
    transform: {
      position: vec3(t.position, base.position),
      rotation: vec3(t.rotation, base.rotation),
      scale: vec3(t.scale, base.scale, true),
    },
  };
}

function vec3(v: unknown, fallback: Vec3, nonZero = false): Vec3 {
  if (!Array.isArray(v) || v.length !== 3) return [...fallback];
  const ok = v.every((x) => typeof x === 'number' && Number.isFinite(x) && (!nonZero || x !== 0));
  return ok ? [v[0], v[1], v[2]] : [...fallback];
}
