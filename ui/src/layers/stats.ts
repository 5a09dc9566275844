// Statistics of one layer image: cured area, islands (8-connected groups of lit pixels), and
// islands that start in mid-air (no lit pixel of the layer below under any of their pixels);
// such islands print onto nothing and are the usual cause of failed prints, so the layer viewer
// marks their layers.

export interface LayerStats {
  area: number; // mm², grey pixels counted by their brightness
  islands: number;
  largest: number; // mm²
  smallest: number; // mm²
  unsupported: number; // islands with nothing below them
  bbox: [number, number, number, number] | null; // minX, minY, maxX, maxY in pixels
  // Where the islands that start in mid-air are (the server's layer check names them; a check
  // made in the browser does not).
  starts?: IslandStart[];
}

// An island that starts in mid-air: a lit pixel of it near its middle, the same place on the
// plate (mm), its pixel box and its area.
export interface IslandStart {
  px: number;
  py: number;
  x: number;
  y: number;
  box: [number, number, number, number]; // minX, minY, maxX, maxY in pixels, inclusive
  area: number; // mm²
}

// Works on runs of lit pixels per row rather than on pixels: one tight pass over the image
// finds the runs, and islands are unions of runs that touch (8-connected) in adjacent rows. A
// layer holds few runs per row, so this stays fast on 8K screens where a pixel flood fill does
// not.
export function layerStats(gray: Uint8Array, width: number, height: number, pixelArea: number, below: Uint8Array | null): LayerStats {
  const r = runs;
  let n = 0;
  let minX = width,
    minY = height,
    maxX = -1,
    maxY = -1;
  let prevFirst = 0,
    prevLast = 0;
  for (let y = 0; y < height; y++) {
    const base = y * width;
    const rowFirst = n;
    let j = prevFirst;
    let x = 0;
    while (x < width) {
      while (x < width && gray[base + x] === 0) x++;
      if (x >= width) break;
      const start = x;
      let sum = 0;
      let supported = below === null;
      for (let v = gray[base + x]; v !== 0; v = gray[base + x]) {
        sum += v;
        if (!supported && below![base + x] !== 0) supported = true;
        if (++x >= width) break;
      }
      if (n === r.start.length) grow();
      r.start[n] = start;
      r.end[n] = x;
      r.sum[n] = sum;
      r.supported[n] = supported ? 1 : 0;
      r.parent[n] = n;
      // Runs of the row above that touch this one, diagonals included: [start - 1, x].
      while (j < prevLast && r.end[j] < start) j++;
      for (let k = j; k < prevLast && r.start[k] <= x; k++) union(n, k);
      if (start < minX) minX = start;
      if (x - 1 > maxX) maxX = x - 1;
      if (y < minY) minY = y;
      maxY = y;
      n++;
    }
    prevFirst = rowFirst;
    prevLast = n;
  }
  let total = 0,
    islands = 0,
    largest = 0,
    smallest = Infinity,
    unsupported = 0;
  // Fold every run into its root, then read the islands off the roots.
  for (let i = 0; i < n; i++) {
    const root = find(i);
    total += r.sum[i];
    if (root !== i) {
      r.sum[root] += r.sum[i];
      r.supported[root] |= r.supported[i];
    }
  }
  for (let i = 0; i < n; i++) {
    if (r.parent[i] !== i) continue;
    // A speck of less light than half a pixel is an edge's faint grey, not a part that prints;
    // the server's layer check leaves it out the same way.
    if (r.sum[i] < 127.5) continue;
    islands++;
    const a = (r.sum[i] / 255) * pixelArea;
    if (a > largest) largest = a;
    if (a < smallest) smallest = a;
    if (!r.supported[i]) unsupported++;
  }
  return {
    area: (total / 255) * pixelArea,
    islands,
    largest,
    smallest: islands ? smallest : 0,
    unsupported,
    bbox: islands ? [minX, minY, maxX, maxY] : null,
  };
}

// Run buffers are reused between layers and grow as a layer needs more runs.
const runs = {
  start: new Int32Array(1 << 14),
  end: new Int32Array(1 << 14),
  sum: new Float64Array(1 << 14),
  supported: new Uint8Array(1 << 14),
  parent: new Int32Array(1 << 14),
};

function grow(): void {
  const size = runs.start.length * 2;
  const more = <T extends Int32Array | Float64Array | Uint8Array>(a: T): T => {
    const b = new (a.constructor as new (n: number) => T)(size);
    b.set(a);
    return b;
  };
  runs.start = more(runs.start);
  runs.end = more(runs.end);
  runs.sum = more(runs.sum);
  runs.supported = more(runs.supported);
  runs.parent = more(runs.parent);
}

function find(i: number): number {
  const p = runs.parent;
  let root = i;
  while (p[root] !== root) root = p[root];
  while (p[i] !== root) {
    const next = p[i];
    p[i] = root;
    i = next;
  }
  return root;
}

function union(a: number, b: number): void {
  const ra = find(a),
    rb = find(b);
  if (ra === rb) return;
  // The older run stays the root so roots keep pointing backwards.
  if (ra < rb) runs.parent[rb] = ra;
  else runs.parent[ra] = rb;
}

// The next layer after `from` (going round) with an island in mid-air or an open outline; 0
// when there is none.
export function nextWarningLayer(from: number, stats: (LayerStats | null)[], faulty: (layer: number) => boolean): number {
  for (let i = 1; i <= stats.length; i++) {
    const n = ((from - 1 + i) % stats.length) + 1;
    if ((stats[n - 1]?.unsupported ?? 0) > 0 || faulty(n)) return n;
  }
  return 0;
}

// Height of the top of layer n (from 1) in mm, from the layer thickness in µm or, for
// adaptive layers, the server's list of heights.
export function layerHeight(n: number, thicknessUm: number, heights: number[] | null | undefined): number {
  if (heights && heights.length >= n && n >= 1) return heights[n - 1];
  return (n * thicknessUm) / 1000;
}

// The brightest of red, green and blue per pixel (screens that light sub-pixels separately
// write colour layers). Reads whole pixels at once (little-endian RGBA).
export function grayFromRGBA(rgba: Uint8ClampedArray): Uint8Array {
  const out = new Uint8Array(rgba.length / 4);
  const px = new Uint32Array(rgba.buffer, rgba.byteOffset, out.length);
  for (let j = 0; j < out.length; j++) {
    const v = px[j];
    const r = v & 255,
      g = (v >>> 8) & 255,
      b = (v >>> 16) & 255;
    out[j] = r > g ? (r > b ? r : b) : g > b ? g : b;
  }
  return out;
}
