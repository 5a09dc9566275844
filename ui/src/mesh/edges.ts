import type { PackedMesh } from './packed';

// Feature edges of an indexed mesh as line-segment positions (six floats per edge): edges
// where the two faces meet at more than `angleDeg`, and open edges with one face only. Built
// from the shared vertex indices of the welded mesh, so it costs one pass over the triangles and
// one hash of edge keys; it runs in a worker for big meshes.
export function featureEdges(mesh: PackedMesh, angleDeg = 30): Float32Array {
  const { indices: t, positions: p } = mesh;
  const triCount = t.length / 3;
  const normals = new Float32Array(triCount * 3);
  for (let f = 0; f < triCount; f++) {
    const a = t[f * 3] * 3,
      b = t[f * 3 + 1] * 3,
      c = t[f * 3 + 2] * 3;
    const ux = p[b] - p[a],
      uy = p[b + 1] - p[a + 1],
      uz = p[b + 2] - p[a + 2];
    const vx = p[c] - p[a],
      vy = p[c + 1] - p[a + 1],
      vz = p[c + 2] - p[a + 2];
    const nx = uy * vz - uz * vy,
      ny = uz * vx - ux * vz,
      nz = ux * vy - uy * vx;
    const len = Math.hypot(nx, ny, nz) || 1;
    normals[f * 3] = nx / len;
    normals[f * 3 + 1] = ny / len;
    normals[f * 3 + 2] = nz / len;
  }
  const cosLimit = Math.cos((angleDeg * Math.PI) / 180);
  // Edge key -> first face that used it; a second face decides whether the edge is a feature.
  const firstFace = new Map<number, number>();
  const vertexCount = p.length / 3;
  const out: number[] = [];
  const push = (i: number, j: number) => {
    out.push(p[i * 3], p[i * 3 + 1], p[i * 3 + 2], p[j * 3], p[j * 3 + 1], p[j * 3 + 2]);
  };
  const seenTwice = new Set<number>();
  for (let f = 0; f < triCount; f++) {
    for (let k = 0; k < 3; k++) {
      const i = t[f * 3 + k],
        j = t[f * 3 + ((k + 1) % 3)];
      const lo = i < j ? i : j,
        hi = i < j ? j : i;
      const key = lo * vertexCount + hi;
      const g = firstFace.get(key);
      if (g === undefined) {
        firstFace.set(key, f);
        continue;
      }
      seenTwice.add(key);
      const dot = normals[f * 3] * normals[g * 3] + normals[f * 3 + 1] * normals[g * 3 + 1] + normals[f * 3 + 2] * normals[g * 3 + 2];
      if (dot < cosLimit) push(lo, hi);
    }
  }
  for (const key of firstFace.keys()) {
    if (!seenTwice.has(key)) push(Math.floor(key / vertexCount), key % vertexCount);
  }
  return new Float32Array(out);
}
