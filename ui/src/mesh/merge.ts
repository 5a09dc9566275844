import { encodePacked, type PackedMesh } from './packed';

// One object of the plate: its mesh in its own coordinates and its placement as a 4x4 matrix in
// column-major order (three.js `Matrix4.elements`).
export interface PlacedMesh {
  mesh: PackedMesh;
  matrix: ArrayLike<number>;
}

// Places every object with its matrix and joins them into the one raw packed mesh that the
// slicer takes. A mirroring placement (negative determinant) turns the triangles inside out, so
// their corner order is reversed to keep the outside facing out.
export function mergePlaced(parts: PlacedMesh[]): ArrayBuffer {
  let indexCount = 0;
  let valueCount = 0;
  for (const p of parts) {
    indexCount += p.mesh.indices.length;
    valueCount += p.mesh.positions.length;
  }
  const indices = new Uint32Array(indexCount);
  const positions = new Float32Array(valueCount);
  let io = 0;
  let vo = 0;
  for (const { mesh, matrix: e } of parts) {
    const src = mesh.positions;
    for (let i = 0; i < src.length; i += 3) {
      const x = src[i],
        y = src[i + 1],
        z = src[i + 2];
      positions[vo + i] = e[0] * x + e[4] * y + e[8] * z + e[12];
      positions[vo + i + 1] = e[1] * x + e[5] * y + e[9] * z + e[13];
      positions[vo + i + 2] = e[2] * x + e[6] * y + e[10] * z + e[14];
    }
    const base = vo / 3;
    const flip = determinant3(e) < 0;
    const tri = mesh.indices;
    for (let i = 0; i < tri.length; i += 3) {
      indices[io + i] = tri[i] + base;
      indices[io + i + 1] = tri[flip ? i + 2 : i + 1] + base;
      indices[io + i + 2] = tri[flip ? i + 1 : i + 2] + base;
    }
    io += tri.length;
    vo += src.length;
  }
  return encodePacked(indices, positions);
}

export function determinant3(e: ArrayLike<number>): number {
  return e[0] * (e[5] * e[10] - e[9] * e[6]) - e[4] * (e[1] * e[10] - e[9] * e[2]) + e[8] * (e[1] * e[6] - e[5] * e[2]);
}
