// A lighter stand-in of a big mesh for the 3D view, by vertex clustering: the bounding box is
// cut into cubic cells, the vertices of each cell become one at their mean, and triangles that
// fall together (two corners in one cell) or repeat drop out. Fast (linear) and shape-keeping
// at the scale of a cell, which is all a view needs; every operation keeps using the full mesh.
export interface MeshArrays {
  indices: Uint32Array;
  positions: Float32Array;
}

export function decimate(mesh: MeshArrays, budget: number): MeshArrays {
  const tris = mesh.indices.length / 3;
  if (tris <= budget) return mesh;
  // Triangles of a surface grow with the square of the cells per side.
  let cells = Math.max(2, Math.floor(Math.sqrt(budget / 2)));
  let out = cluster(mesh, cells);
  for (let pass = 0; pass < 6 && out.indices.length / 3 > budget; pass++) {
    cells = Math.max(2, Math.floor(cells * Math.sqrt(budget / (out.indices.length / 3)) * 0.95));
    out = cluster(mesh, cells);
  }
  return out;
}

function cluster(mesh: MeshArrays, cells: number): MeshArrays {
  const p = mesh.positions;
  const n = p.length / 3;
  const min = [Infinity, Infinity, Infinity],
    max = [-Infinity, -Infinity, -Infinity];
  for (let i = 0; i < p.length; i += 3) {
    for (let k = 0; k < 3; k++) {
      if (p[i + k] < min[k]) min[k] = p[i + k];
      if (p[i + k] > max[k]) max[k] = p[i + k];
    }
  }
  const size = Math.max(max[0] - min[0], max[1] - min[1], max[2] - min[2]) / cells || 1;
  const dims = [0, 1, 2].map((k) => Math.floor((max[k] - min[k]) / size) + 1);
  const cellOf = new Map<number, number>();
  const remap = new Uint32Array(n);
  const sums: number[] = [];
  const counts: number[] = [];
  for (let v = 0; v < n; v++) {
    const x = Math.min(dims[0] - 1, Math.floor((p[v * 3] - min[0]) / size));
    const y = Math.min(dims[1] - 1, Math.floor((p[v * 3 + 1] - min[1]) / size));
    const z = Math.min(dims[2] - 1, Math.floor((p[v * 3 + 2] - min[2]) / size));
    const key = x + dims[0] * (y + dims[1] * z);
    let id = cellOf.get(key);
    if (id === undefined) {
      id = counts.length;
      cellOf.set(key, id);
      counts.push(0);
      sums.push(0, 0, 0);
    }
    remap[v] = id;
    counts[id]++;
    sums[id * 3] += p[v * 3];
    sums[id * 3 + 1] += p[v * 3 + 1];
    sums[id * 3 + 2] += p[v * 3 + 2];
  }
  const positions = new Float32Array(counts.length * 3);
  for (let id = 0; id < counts.length; id++) for (let k = 0; k < 3; k++) positions[id * 3 + k] = sums[id * 3 + k] / counts[id];
  const idx = mesh.indices;
  const kept: number[] = [];
  const seen = new Set<string>();
  for (let t = 0; t < idx.length; t += 3) {
    const a = remap[idx[t]],
      b = remap[idx[t + 1]],
      c = remap[idx[t + 2]];
    if (a === b || b === c || a === c) continue;
    // The same three cells in the same turn, whichever corner comes first.
    const lo = Math.min(a, b, c);
    const key = lo === a ? `${a},${b},${c}` : lo === b ? `${b},${c},${a}` : `${c},${a},${b}`;
    if (seen.has(key)) continue;
    seen.add(key);
    kept.push(a, b, c);
  }
  return { indices: new Uint32Array(kept), positions };
}
