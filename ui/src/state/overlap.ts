import type { Matrix4 } from 'three';
import type { Bounds } from '../mesh/packed';

// Models that take up the same room on the plate: their boxes meet in all three directions and
// their outlines seen from above share ground. The outlines are compared on a grid over the
// ground the two boxes share, so models nested into each other's box (an arranged plate, an L
// beside an L) are not flagged while they stay apart.
export interface PlacedMesh {
  id: string;
  bounds: Bounds;
  positions: Float32Array;
  indices: Uint32Array;
  matrix: Matrix4;
}

// Boxes must overlap by more than this (mm) before the outlines are compared: models that only
// touch are not flagged.
const TOUCH = 0.05;
// The grid over the shared ground has at most this many cells a side, and none finer than MIN_CELL.
const GRID = 256;
const MIN_CELL = 0.1;

export function overlappingIds(models: PlacedMesh[]): Set<string> {
  const out = new Set<string>();
  for (const [a, b] of boxPairs(models)) {
    if (out.has(a.id) && out.has(b.id)) continue;
    if (overlapPair(a, b)) {
      out.add(a.id);
      out.add(b.id);
    }
  }
  return out;
}

// The pairs whose boxes overlap: only their outlines need comparing, which costs a pass over
// both meshes.
export function boxPairs<T extends { bounds: Bounds }>(models: T[]): [T, T][] {
  const pairs: [T, T][] = [];
  for (let i = 0; i < models.length; i++) {
    for (let j = i + 1; j < models.length; j++) {
      if (boxesOverlap(models[i].bounds, models[j].bounds)) pairs.push([models[i], models[j]]);
    }
  }
  return pairs;
}

function boxesOverlap(a: Bounds, b: Bounds): boolean {
  for (let k = 0; k < 3; k++) if (Math.min(a.max[k], b.max[k]) - Math.max(a.min[k], b.min[k]) <= TOUCH) return false;
  return true;
}

function overlapPair(a: PlacedMesh, b: PlacedMesh): boolean {
  const lo = [0, 1, 2].map((k) => Math.max(a.bounds.min[k], b.bounds.min[k]));
  const hi = [0, 1, 2].map((k) => Math.min(a.bounds.max[k], b.bounds.max[k]));
  if (!boxesOverlap(a.bounds, b.bounds)) return false;
  const cell = Math.max(MIN_CELL, (hi[0] - lo[0]) / GRID, (hi[1] - lo[1]) / GRID);
  const grid: Grid = { x0: lo[0], y0: lo[1], cell, nx: Math.max(1, Math.ceil((hi[0] - lo[0]) / cell)), ny: Math.max(1, Math.ceil((hi[1] - lo[1]) / cell)) };
  const first = footprint(a, grid);
  const second = footprint(b, grid);
  for (let i = 0; i < first.length; i++) if (first[i] && second[i]) return true;
  return false;
}

interface Grid {
  x0: number;
  y0: number;
  cell: number;
  nx: number;
  ny: number;
}

// Marks the cells whose centre lies under a triangle of the placed mesh.
function footprint(m: PlacedMesh, g: Grid): Uint8Array {
  const cells = new Uint8Array(g.nx * g.ny);
  const e = m.matrix.elements;
  const p = m.positions;
  const xy = (v: number): [number, number] => {
    const x = p[v * 3],
      y = p[v * 3 + 1],
      z = p[v * 3 + 2];
    return [e[0] * x + e[4] * y + e[8] * z + e[12], e[1] * x + e[5] * y + e[9] * z + e[13]];
  };
  const idx = m.indices;
  for (let t = 0; t < idx.length; t += 3) {
    const [ax, ay] = xy(idx[t]),
      [bx, by] = xy(idx[t + 1]),
      [cx, cy] = xy(idx[t + 2]);
    const area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    if (Math.abs(area) < 1e-12) continue; // a wall seen edge-on
    // Cells whose centres can lie inside the triangle.
    const i0 = Math.max(0, Math.ceil((Math.min(ax, bx, cx) - g.x0) / g.cell - 0.5));
    const i1 = Math.min(g.nx - 1, Math.floor((Math.max(ax, bx, cx) - g.x0) / g.cell - 0.5));
    const j0 = Math.max(0, Math.ceil((Math.min(ay, by, cy) - g.y0) / g.cell - 0.5));
    const j1 = Math.min(g.ny - 1, Math.floor((Math.max(ay, by, cy) - g.y0) / g.cell - 0.5));
    const s = Math.sign(area);
    for (let j = j0; j <= j1; j++) {
      const py = g.y0 + (j + 0.5) * g.cell;
      for (let i = i0; i <= i1; i++) {
        const px = g.x0 + (i + 0.5) * g.cell;
        const w0 = ((bx - px) * (cy - py) - (by - py) * (cx - px)) * s;
        const w1 = ((cx - px) * (ay - py) - (cy - py) * (ax - px)) * s;
        const w2 = ((ax - px) * (by - py) - (ay - py) * (bx - px)) * s;
        if (w0 >= 0 && w1 >= 0 && w2 >= 0) cells[j * g.nx + i] = 1;
      }
    }
  }
  return cells;
}
