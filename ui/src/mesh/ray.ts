// The first surface a vertical ray meets going up from a point: where a support reaching up
// from below touches a model (an island the layer check found starts in mid-air at that spot).

export interface UpwardHit {
  at: [number, number, number];
  normal: [number, number, number]; // of the triangle hit, unit length, facing down
  distance: number; // from the start, mm
}

// `positions` are already placed (plate coordinates). Only triangles facing down count: coming
// from below, the first surface of a closed model the ray enters is one of those.
export function firstHitUp(positions: Float32Array, indices: Uint32Array, x: number, y: number, z0: number): UpwardHit | null {
  return hitsUp(positions, indices, x, y, z0, 1)[0] ?? null;
}

// Every downward-facing surface above (x, y, z0), nearest first (at most `limit`).
export function hitsUp(positions: Float32Array, indices: Uint32Array, x: number, y: number, z0: number, limit = Infinity): UpwardHit[] {
  const out: UpwardHit[] = [];
  for (let t = 0; t + 2 < indices.length; t += 3) {
    const a = indices[t] * 3,
      b = indices[t + 1] * 3,
      c = indices[t + 2] * 3;
    const ax = positions[a],
      ay = positions[a + 1],
      bx = positions[b],
      by = positions[b + 1],
      cx = positions[c],
      cy = positions[c + 1];
    // Signed area in XY: negative when the triangle faces down (seen from above it turns clockwise).
    const area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    if (!(area < 0)) continue;
    const w0 = (bx - x) * (cy - y) - (by - y) * (cx - x);
    const w1 = (cx - x) * (ay - y) - (cy - y) * (ax - x);
    const w2 = (ax - x) * (by - y) - (ay - y) * (bx - x);
    if (w0 > 0 || w1 > 0 || w2 > 0) continue;
    const z = (w0 * positions[a + 2] + w1 * positions[b + 2] + w2 * positions[c + 2]) / area;
    const d = z - z0;
    if (d < 0) continue;
    const ux = bx - ax,
      uy = by - ay,
      uz = positions[b + 2] - positions[a + 2];
    const vx = cx - ax,
      vy = cy - ay,
      vz = positions[c + 2] - positions[a + 2];
    const nx = uy * vz - uz * vy,
      ny = uz * vx - ux * vz,
      nz = ux * vy - uy * vx;
    const len = Math.hypot(nx, ny, nz) || 1;
    out.push({ at: [x, y, z], normal: [nx / len, ny / len, nz / len], distance: d });
  }
  out.sort((p, q) => p.distance - q.distance);
  return out.length > limit ? out.slice(0, limit) : out;
}
