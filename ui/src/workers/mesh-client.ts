import type { PackedMesh } from '../mesh/packed';
import type { PlacedMesh } from '../state/overlap';

// Promise front of the mesh worker. One worker serves the whole page; requests are answered in
// the order the worker finishes them.
let worker: Worker | null = null;
let nextId = 1;
const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();

function get(): Worker {
  if (!worker) {
    worker = new Worker(new URL('./mesh.worker.ts', import.meta.url), { type: 'module' });
    worker.onmessage = (e: MessageEvent<{ id: number; result?: unknown; error?: string }>) => {
      const p = pending.get(e.data.id);
      if (!p) return;
      pending.delete(e.data.id);
      if (e.data.error !== undefined) p.reject(new Error(e.data.error));
      else p.resolve(e.data.result);
    };
    worker.onerror = () => {
      for (const p of pending.values()) p.reject(new Error('the mesh worker stopped'));
      pending.clear();
      worker = null;
    };
  }
  return worker;
}

function ask<T>(msg: Record<string, unknown>, transfer: Transferable[]): Promise<T> {
  const id = nextId++;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
    get().postMessage({ ...msg, id }, transfer);
  });
}

// Compact copies: posting a view would clone the whole packed buffer behind it, once per view.
function copies(mesh: PackedMesh) {
  const indices = mesh.indices.slice();
  const positions = mesh.positions.slice();
  return { indices, positions, transfer: [indices.buffer, positions.buffer] as Transferable[] };
}

export function edgesOf(mesh: PackedMesh): Promise<Float32Array> {
  const c = copies(mesh);
  return ask<Float32Array>({ kind: 'edges', indices: c.indices, positions: c.positions }, c.transfer);
}

// The display stand-in of a mesh with more triangles than budget.
export function displayMeshInWorker(mesh: PackedMesh, budget: number): Promise<PackedMesh> {
  const c = copies(mesh);
  return ask<PackedMesh>({ kind: 'decimate', indices: c.indices, positions: c.positions, budget }, c.transfer);
}

// The ids of the models among these that share room with another (see overlappingIds).
// Copies of one model share their mesh, which is sent once.
export function overlapInWorker(models: PlacedMesh[]): Promise<string[]> {
  const transfer: Transferable[] = [];
  const meshes: { indices: Uint32Array; positions: Float32Array }[] = [];
  const index = new Map<Float32Array, number>();
  const sent = models.map((m) => {
    let at = index.get(m.positions);
    if (at === undefined) {
      const c = copies(m);
      transfer.push(...c.transfer);
      at = meshes.push({ indices: c.indices, positions: c.positions }) - 1;
      index.set(m.positions, at);
    }
    return { id: m.id, mesh: at, matrix: m.matrix.toArray(), bounds: m.bounds };
  });
  return ask<string[]>({ kind: 'overlap', meshes, models: sent }, transfer);
}

export function mergeInWorker(parts: { mesh: PackedMesh; matrix: number[] }[]): Promise<ArrayBuffer> {
  const transfer: Transferable[] = [];
  const sent = parts.map((p) => {
    const c = copies(p.mesh);
    transfer.push(...c.transfer);
    return { indices: c.indices, positions: c.positions, matrix: p.matrix };
  });
  return ask<ArrayBuffer>({ kind: 'merge', parts: sent }, transfer);
}
