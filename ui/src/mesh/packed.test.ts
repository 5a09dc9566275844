import { describe, expect, it } from 'vitest';
import { decodePacked, encodePacked, meshBounds } from './packed';
import { featureEdges } from './edges';
import { mergePlaced } from './merge';

const oneTriangle = () => ({
  indices: new Uint32Array([0, 1, 2]),
  positions: new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0.5]),
});

describe('raw packed mesh', () => {
  it('lays out one triangle as 56 bytes and reads it back', () => {
    const t = oneTriangle();
    const buf = encodePacked(t.indices, t.positions);
    expect(buf.byteLength).toBe(56);
    const v = new DataView(buf);
    expect(v.getUint32(0, true)).toBe(12);
    expect(v.getUint32(16, true)).toBe(36);
    expect(v.getFloat32(8 + 12 + 8 * 4, true)).toBe(0.5);
    const back = decodePacked(buf);
    expect(Array.from(back.indices)).toEqual([0, 1, 2]);
    expect(Array.from(back.positions)).toEqual(Array.from(t.positions));
    expect(meshBounds(back.positions)).toEqual({ min: [0, 0, 0], max: [1, 1, 0.5] });
  });

  it('reads an empty mesh of 8 zero bytes', () => {
    const m = decodePacked(new ArrayBuffer(8));
    expect(m.indices.length).toBe(0);
    expect(m.positions.length).toBe(0);
  });

  it('reads a mesh that sits at an unaligned offset inside a larger buffer', () => {
    const inner = new Uint8Array(encodePacked(oneTriangle().indices, oneTriangle().positions));
    const outer = new Uint8Array(inner.length + 3);
    outer.set(inner, 3);
    const m = decodePacked(outer.buffer, 3, inner.length);
    expect(Array.from(m.positions)).toEqual(Array.from(oneTriangle().positions));
  });

  const corrupt: [string, (b: DataView) => ArrayBuffer | void, RegExp][] = [
    ['index length past the end', (b) => b.setUint32(0, 1200, true), /past the end/],
    ['index length not whole triangles', (b) => b.setUint32(0, 8, true), /whole number of triangles/],
    ['vertex length past the end', (b) => b.setUint32(16, 48, true), /past the end/],
    ['vertex index out of range', (b) => b.setUint32(12, 3, true), /does not exist/],
  ];
  it.each(corrupt)('refuses a mesh with %s', (_name, spoil, msg) => {
    const buf = encodePacked(oneTriangle().indices, oneTriangle().positions);
    spoil(new DataView(buf));
    expect(() => decodePacked(buf)).toThrow(msg);
  });

  it('refuses data shorter than the two lengths', () => {
    expect(() => decodePacked(new ArrayBuffer(5))).toThrow(/too short/);
  });
});

describe('plate mesh', () => {
  const translate = (x: number, y: number, z: number) => [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1];

  it('places each object and renumbers the second one after the first', () => {
    const a = oneTriangle();
    const merged = decodePacked(
      mergePlaced([
        { mesh: a, matrix: translate(10, 0, 0) },
        { mesh: a, matrix: translate(0, 0, 5) },
      ]),
    );
    expect(Array.from(merged.indices)).toEqual([0, 1, 2, 3, 4, 5]);
    expect(Array.from(merged.positions.slice(0, 3))).toEqual([10, 0, 0]);
    expect(Array.from(merged.positions.slice(9, 12))).toEqual([0, 0, 5]);
  });

  it('reverses the corner order of mirrored objects so they stay outside-out', () => {
    const mirror = [-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];
    const merged = decodePacked(mergePlaced([{ mesh: oneTriangle(), matrix: mirror }]));
    expect(Array.from(merged.indices)).toEqual([0, 2, 1]);
    expect(merged.positions[3]).toBe(-1);
  });
});

describe('feature edges', () => {
  it('finds the 12 edges of a cube and not its face diagonals', () => {
    const p = new Float32Array([0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1]);
    const faces = [0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4, 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7];
    expect(featureEdges({ indices: new Uint32Array(faces), positions: p }).length / 6).toBe(12);
  });

  it('keeps the open edges of a lone triangle', () => {
    expect(featureEdges(oneTriangle()).length / 6).toBe(3);
  });
});
