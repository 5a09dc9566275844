// Meshes for the tests: closed boxes wound outward.

// Closed boxes, each given by its two corners, in one mesh.
export function boxes(...list: [number, number, number, number, number, number][]): { positions: Float32Array; indices: Uint32Array } {
  const positions: number[] = [];
  const indices: number[] = [];
  const faces = [
    [0, 2, 1],
    [0, 3, 2],
    [4, 5, 6],
    [4, 6, 7],
    [0, 1, 5],
    [0, 5, 4],
    [1, 2, 6],
    [1, 6, 5],
    [2, 3, 7],
    [2, 7, 6],
    [3, 0, 4],
    [3, 4, 7],
  ];
  for (const [x0, y0, z0, x1, y1, z1] of list) {
    const base = positions.length / 3;
    positions.push(x0, y0, z0, x1, y0, z0, x1, y1, z0, x0, y1, z0, x0, y0, z1, x1, y0, z1, x1, y1, z1, x0, y1, z1);
    for (const f of faces) indices.push(...f.map((i) => base + i));
  }
  return { positions: new Float32Array(positions), indices: new Uint32Array(indices) };
}
