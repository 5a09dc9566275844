import type { Pocket } from '../state/cups';
import { binaryFile, jsonFile, postForm } from './client';

export interface MeshTask {
  taskId: string;
  signal?: AbortSignal;
}

export async function hollowMesh(placed: ArrayBuffer, thickness: number, precision: number, infill: boolean, t: MeshTask): Promise<ArrayBuffer> {
  const form = new FormData();
  form.append('input', binaryFile(placed, 'mesh.bin'));
  form.append('thickness', String(thickness));
  form.append('precision', String(precision));
  form.append('infill', infill ? 'true' : 'false');
  const res = await postForm(`/hollowing?id=${encodeURIComponent(t.taskId)}`, form, 'Hollowing', { signal: t.signal });
  return res.arrayBuffer();
}

export async function drillHoles(placed: ArrayBuffer, holes: Record<string, number>[], t: MeshTask): Promise<ArrayBuffer> {
  const form = new FormData();
  form.append('input', binaryFile(placed, 'mesh.bin'));
  form.append('holes', jsonFile(holes, 'holes.json'));
  const res = await postForm(`/hole?id=${encodeURIComponent(t.taskId)}`, form, 'Drilling the drain holes', { signal: t.signal });
  return res.arrayBuffer();
}

// Cups (resin stays in them) and traps (closed pockets that hold resin and make suction), as
// the server's check answers them, as pockets: the server's volume is the sum of its hole
// areas over layers 0.1 mm apart.
const CUP_LAYER_MM = 0.1;
// Outlines kept per pocket to draw it by: every layer of a tall one would be thousands.
const OUTLINES_KEPT = 24;

export function pocketsOf(list: unknown): Pocket[] {
  if (!Array.isArray(list)) return [];
  const v = (p: unknown): [number, number, number] => {
    const r = (p ?? {}) as Record<string, unknown>;
    return [Number(r.X) || 0, Number(r.Y) || 0, Number(r.Z) || 0];
  };
  return list.map((x: Record<string, unknown>) => {
    const holes = Array.isArray(x.holes) ? (x.holes as Record<string, unknown>[]) : [];
    const step = Math.max(1, Math.ceil(holes.length / OUTLINES_KEPT));
    const outlines = holes.filter((_, i) => i % step === 0 || i === holes.length - 1).map((hole) => (Array.isArray(hole.points) ? hole.points.map(v) : []));
    return { type: x.type === 'trap' ? 'trap' : 'cup', volume: (Number(x.volume) || 0) * CUP_LAYER_MM, start: v(x.start), end: v(x.end), outlines };
  });
}
