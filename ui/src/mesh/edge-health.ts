import type { MeshHealth } from '../api/routes';
import type { PackedMesh } from './packed';

// The health of a mesh made on the server that only its drawing copy is here of (a hollowed
// or drilled mesh of the plate's document): its edges counted from the triangles, as the
// server counts them. An edge of one facet is open, an edge of three or more is shared by too
// many; the facets' orientation is not looked at (hollowing and drilling keep it consistent).
export function edgeHealth(mesh: PackedMesh): MeshHealth {
  const t = mesh.indices;
  const uses = new Map<number, number>();
  const vertices = mesh.positions.length / 3;
  for (let f = 0; f + 2 < t.length; f += 3) {
    for (let k = 0; k < 3; k++) {
      const a = t[f + k],
        b = t[f + ((k + 1) % 3)];
      const key = a < b ? a * vertices + b : b * vertices + a;
      uses.set(key, (uses.get(key) ?? 0) + 1);
    }
  }
  let open = 0,
    shared = 0;
  for (const n of uses.values()) {
    if (n === 1) open++;
    else if (n > 2) shared++;
  }
  const ok = open === 0 && shared === 0;
  return {
    OK: ok,
    SliceRisk: !ok,
    Facets: t.length / 3,
    Vertices: vertices,
    Parts: 0,
    OpenEdges: open,
    Holes: 0,
    LargeHoles: 0,
    NonManifoldEdges: shared,
    FlippedFacets: 0,
    InsideOutParts: 0,
    DegenerateFacets: 0,
    DuplicateFacets: 0,
  };
}
