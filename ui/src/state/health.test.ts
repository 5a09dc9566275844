import { describe, expect, it } from 'vitest';
import { parseHealth, splitPackedStream } from '../api/routes';
import { healthSummary } from './health';

const clean = {
  OK: true,
  SliceRisk: false,
  Facets: 12,
  Vertices: 8,
  Parts: 1,
  OpenEdges: 0,
  Holes: 0,
  LargeHoles: 0,
  NonManifoldEdges: 0,
  FlippedFacets: 0,
  InsideOutParts: 0,
  DegenerateFacets: 0,
  DuplicateFacets: 0,
};

describe('health check', () => {
  it('reads the server record and refuses anything else', () => {
    expect(parseHealth(clean)).toEqual(clean);
    expect(parseHealth({ ...clean, OpenEdges: -1 })).toBeNull();
    expect(parseHealth({ ...clean, OK: 'yes' })).toBeNull();
    expect(parseHealth(null)).toBeNull();
  });

  it('says OK for a clean model and names every fault otherwise', () => {
    expect(healthSummary(clean)).toBe('OK');
    const broken = { ...clean, OK: false, SliceRisk: true, OpenEdges: 12, Holes: 2, LargeHoles: 1, InsideOutParts: 1, FlippedFacets: 1 };
    expect(healthSummary(broken)).toBe('12 open edges (3 holes, 1 too large to close), 1 part inside out, 1 facet facing inward');
  });
});

describe('split answer', () => {
  const mesh = (triangles: number, vertices: number) => {
    const b = new ArrayBuffer(8 + 12 * triangles + 12 * vertices);
    const v = new DataView(b);
    v.setUint32(0, 12 * triangles, true);
    v.setUint32(4 + 12 * triangles, 12 * vertices, true);
    return new Uint8Array(b);
  };
  it('cuts the stream into its meshes; one empty mesh means no pieces', () => {
    const a = mesh(1, 3),
      b = mesh(2, 4);
    const both = new Uint8Array(a.length + b.length);
    both.set(a);
    both.set(b, a.length);
    expect(splitPackedStream(both.buffer).map((x) => x.byteLength)).toEqual([a.length, b.length]);
    expect(splitPackedStream(mesh(0, 0).buffer)).toEqual([]);
    expect(() => splitPackedStream(both.buffer.slice(0, both.length - 4))).toThrow();
  });
});
