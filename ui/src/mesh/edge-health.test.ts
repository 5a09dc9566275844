import { describe, expect, it } from 'vitest';
import { edgeHealth } from './edge-health';

// A tetrahedron: 4 vertices, 4 facets, every edge shared by two.
const positions = new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1]);
const closed = [0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2];

describe('edge health of a drawn mesh', () => {
  it.each([
    ['closed', closed, { OK: true, OpenEdges: 0, NonManifoldEdges: 0 }],
    // One facet less: its three edges are open.
    ['open', closed.slice(0, 9), { OK: false, OpenEdges: 3, NonManifoldEdges: 0 }],
    // A fifth facet over the first one: each of its three edges is then shared by three facets.
    ['shared by three', [...closed, 0, 1, 2], { OK: false, OpenEdges: 0, NonManifoldEdges: 3 }],
  ])('%s', (_name, indices, want) => {
    const h = edgeHealth({ positions, indices: new Uint32Array(indices) });
    expect(h).toMatchObject({ ...want, SliceRisk: !want.OK, Facets: indices.length / 3, Vertices: 4 });
  });
});
