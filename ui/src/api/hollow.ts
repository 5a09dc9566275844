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

// A cup (resin stays in it) or a trap (a closed pocket that holds resin and makes suction).
export interface CupIssue {
  type: string;
  volume: number;
  start: [number, number, number];
  end: [number, number, number];
}

export async function findCups(placed: ArrayBuffer, t: MeshTask): Promise<CupIssue[]> {
  const form = new FormData();
  form.append('input', binaryFile(placed, 'mesh.bin'));
  const res = await postForm(`/cup?id=${encodeURIComponent(t.taskId)}`, form, 'Checking for cups and traps', { signal: t.signal });
  const list = (await res.json()) as unknown;
  if (!Array.isArray(list)) return [];
  const v = (p: unknown): [number, number, number] => {
    const r = (p ?? {}) as Record<string, unknown>;
    return [Number(r.X) || 0, Number(r.Y) || 0, Number(r.Z) || 0];
  };
  return list.map((x: Record<string, unknown>) => ({ type: String(x.type ?? ''), volume: Number(x.volume) || 0, start: v(x.start), end: v(x.end) }));
}
