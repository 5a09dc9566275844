/// <reference lib="webworker" />
import { decimate } from '../mesh/decimate';
import { featureEdges } from '../mesh/edges';
import { Matrix4 } from 'three';
import { mergePlaced, type PlacedMesh } from '../mesh/merge';
import type { Bounds } from '../mesh/packed';
import { overlappingIds } from '../state/overlap';

// Mesh work that takes long enough on big models to stutter the page: selection edges, the
// lighter display meshes of big models, and the plate mesh sent to the slicer.
type Request =
  | { id: number; kind: 'edges'; indices: Uint32Array; positions: Float32Array }
  | { id: number; kind: 'decimate'; indices: Uint32Array; positions: Float32Array; budget: number }
  | {
      id: number;
      kind: 'overlap';
      meshes: { indices: Uint32Array; positions: Float32Array }[];
      models: { id: string; mesh: number; matrix: number[]; bounds: Bounds }[];
    }
  | { id: number; kind: 'merge'; parts: { indices: Uint32Array; positions: Float32Array; matrix: number[] }[] };

const ctx = self as unknown as DedicatedWorkerGlobalScope;

ctx.onmessage = (e: MessageEvent<Request>) => {
  const req = e.data;
  try {
    if (req.kind === 'edges') {
      const out = featureEdges({ indices: req.indices, positions: req.positions }, 30);
      ctx.postMessage({ id: req.id, result: out }, [out.buffer]);
    } else if (req.kind === 'overlap') {
      const ids = overlappingIds(req.models.map((m) => ({ ...req.meshes[m.mesh], id: m.id, bounds: m.bounds, matrix: new Matrix4().fromArray(m.matrix) })));
      ctx.postMessage({ id: req.id, result: [...ids] });
    } else if (req.kind === 'decimate') {
      const out = decimate({ indices: req.indices, positions: req.positions }, req.budget);
      ctx.postMessage({ id: req.id, result: out }, [out.indices.buffer, out.positions.buffer]);
    } else {
      const parts: PlacedMesh[] = req.parts.map((p) => ({ mesh: { indices: p.indices, positions: p.positions }, matrix: p.matrix }));
      const out = mergePlaced(parts);
      ctx.postMessage({ id: req.id, result: out }, [out]);
    }
  } catch (err) {
    ctx.postMessage({ id: req.id, error: (err as Error).message });
  }
};
