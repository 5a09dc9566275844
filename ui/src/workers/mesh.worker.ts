/// <reference lib="webworker" />
import { featureEdges } from '../mesh/edges';
import { mergePlaced, type PlacedMesh } from '../mesh/merge';

// Mesh work that takes long enough on big models to stutter the page: selection edges and the
// plate mesh sent to the slicer.
type Request =
  | { id: number; kind: 'edges'; indices: Uint32Array; positions: Float32Array }
  | { id: number; kind: 'merge'; parts: { indices: Uint32Array; positions: Float32Array; matrix: number[] }[] };

const ctx = self as unknown as DedicatedWorkerGlobalScope;

ctx.onmessage = (e: MessageEvent<Request>) => {
  const req = e.data;
  try {
    if (req.kind === 'edges') {
      const out = featureEdges({ indices: req.indices, positions: req.positions }, 30);
      ctx.postMessage({ id: req.id, result: out }, [out.buffer]);
    } else {
      const parts: PlacedMesh[] = req.parts.map((p) => ({ mesh: { indices: p.indices, positions: p.positions }, matrix: p.matrix }));
      const out = mergePlaced(parts);
      ctx.postMessage({ id: req.id, result: out }, [out]);
    }
  } catch (err) {
    ctx.postMessage({ id: req.id, error: (err as Error).message });
  }
};
