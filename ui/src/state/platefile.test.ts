import { describe, expect, it } from 'vitest';
import { encodePacked } from '../mesh/packed';
import { decodePlateFile, encodePlateFile, type PlateFileObject } from './platefile';
import { defaultProfile } from './resin';

const tri = (z: number) => encodePacked(new Uint32Array([0, 1, 2]), new Float32Array([0, 0, z, 1, 0, z, 0, 1, z]));
const placed = (name: string, mesh: number, x: number): PlateFileObject => ({
  name,
  mesh,
  pivot: [0.5, 0.5, 0],
  transform: { position: [x, 0, 0], rotation: [0, 0, 90], scale: [1, 1, 1] },
});

describe('plate file', () => {
  it('keeps objects, placements and shared meshes', () => {
    // A name of odd length puts the first mesh off a 4-byte boundary unless it is padded.
    const objects = [placed('a', 0, 0), placed('é', 1, 10), placed('a copy', 0, 20)];
    const file = decodePlateFile(encodePlateFile(objects, [tri(1), tri(2)]));
    expect(file.objects).toEqual(objects);
    expect(file.meshes).toHaveLength(2);
    expect(Array.from(file.meshes[1].positions)).toEqual([0, 0, 2, 1, 0, 2, 0, 1, 2]);
  });

  it('keeps the printer and the resin, and opens files written before they were kept', () => {
    const resin = { ...defaultProfile(4, 'Tough grey'), CureTime: 3.5 };
    const file = decodePlateFile(encodePlateFile([placed('a', 0, 0)], [tri(1)], { printer: { key: 'preset:mars', title: 'Mars' }, resin }));
    expect(file.printer).toEqual({ key: 'preset:mars', title: 'Mars' });
    expect(file.resin).toMatchObject({ Title: 'Tough grey', CureTime: 3.5, ProfileID: 4 });

    const old = new Uint8Array(encodePlateFile([placed('a', 0, 0)], [tri(1)]));
    new DataView(old.buffer).setUint32(8, 1, true);
    const v1 = decodePlateFile(old.buffer);
    expect(v1.objects).toHaveLength(1);
    expect(v1.printer).toBeUndefined();
    expect(v1.resin).toBeUndefined();
  });

  it('drops objects that name a mesh the file does not hold', () => {
    const file = decodePlateFile(encodePlateFile([placed('a', 0, 0), placed('b', 3, 0)], [tri(1)]));
    expect(file.objects.map((o) => o.name)).toEqual(['a']);
  });

  it.each([
    ['another file', () => new TextEncoder().encode('solid cube\nendsolid').buffer, /not a Stiltwork plate file/],
    ['a cut-off file', () => encodePlateFile([placed('a', 0, 0)], [tri(1)]).slice(0, 30), /cut short/],
    ['a cut-off mesh', () => encodePlateFile([placed('a', 0, 0)], [tri(1)]).slice(0, -8), /damaged/],
  ])('refuses %s', (_n, make, msg) => {
    expect(() => decodePlateFile(make() as ArrayBuffer)).toThrow(msg);
  });
});
