// Raw packed meshes: the form in which meshes cross HTTP. Two length-prefixed blocks, little
// endian: uint32 N, N bytes of uint32 indices (three per triangle), uint32 M, M bytes of
// float32 vertices (x, y, z). Decoding hands out views into the received buffer whenever the
// blocks are aligned, so a mesh of millions of triangles becomes a BufferGeometry without a
// copy and without touching every value on the page's thread.

export interface PackedMesh {
  indices: Uint32Array;
  positions: Float32Array;
}

export class PackedMeshError extends Error {}

export function decodePacked(buffer: ArrayBuffer, byteOffset = 0, byteLength?: number): PackedMesh {
  const end = byteLength === undefined ? buffer.byteLength : byteOffset + byteLength;
  if (end > buffer.byteLength) throw new PackedMeshError('mesh data is cut short');
  const view = new DataView(buffer);
  if (end - byteOffset < 8) throw new PackedMeshError('mesh data is too short');
  const n = view.getUint32(byteOffset, true);
  if (n % 12 !== 0) throw new PackedMeshError('index block length is not a whole number of triangles');
  const indexStart = byteOffset + 4;
  if (indexStart + n + 4 > end) throw new PackedMeshError('index block runs past the end of the mesh data');
  const m = view.getUint32(indexStart + n, true);
  if (m % 12 !== 0) throw new PackedMeshError('vertex block length is not a whole number of vertices');
  const vertexStart = indexStart + n + 4;
  if (vertexStart + m > end) throw new PackedMeshError('vertex block runs past the end of the mesh data');
  const indices = alignedView(buffer, indexStart, n / 4, Uint32Array);
  const positions = alignedView(buffer, vertexStart, m / 4, Float32Array);
  const vertexCount = m / 12;
  for (let i = 0; i < indices.length; i++) {
    if (indices[i] >= vertexCount) throw new PackedMeshError('a triangle names a vertex that does not exist');
  }
  return { indices, positions };
}

type TypedCtor<T> = { new (buffer: ArrayBuffer, offset: number, length: number): T; new (length: number): T; BYTES_PER_ELEMENT: number };

function alignedView<T extends Uint32Array | Float32Array>(buffer: ArrayBuffer, offset: number, count: number, ctor: TypedCtor<T>): T {
  if (offset % 4 === 0) return new ctor(buffer, offset, count);
  // Unaligned blocks only occur when the packed mesh sits inside a larger container.
  const copy = new ctor(count);
  new Uint8Array(copy.buffer).set(new Uint8Array(buffer, offset, count * 4));
  return copy;
}

export function encodePacked(indices: Uint32Array, positions: Float32Array): ArrayBuffer {
  const n = indices.length * 4;
  const m = positions.length * 4;
  const out = new ArrayBuffer(8 + n + m);
  const view = new DataView(out);
  view.setUint32(0, n, true);
  new Uint32Array(out, 4, indices.length).set(indices);
  view.setUint32(4 + n, m, true);
  new Float32Array(out, 8 + n, positions.length).set(positions);
  return out;
}

export function triangleCount(mesh: PackedMesh): number {
  return mesh.indices.length / 3;
}

export interface Bounds {
  min: [number, number, number];
  max: [number, number, number];
}

export function emptyBounds(): Bounds {
  return { min: [Infinity, Infinity, Infinity], max: [-Infinity, -Infinity, -Infinity] };
}

export function isEmptyBounds(b: Bounds): boolean {
  return !(b.min[0] <= b.max[0]);
}

export function meshBounds(positions: Float32Array): Bounds {
  const b = emptyBounds();
  for (let i = 0; i < positions.length; i += 3) {
    for (let k = 0; k < 3; k++) {
      const v = positions[i + k];
      if (v < b.min[k]) b.min[k] = v;
      if (v > b.max[k]) b.max[k] = v;
    }
  }
  return b;
}
