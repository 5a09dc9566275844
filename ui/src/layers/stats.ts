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
}

export function layerStats(gray: Uint8Array, width: number, height: number, pixelArea: number, below: Uint8Array | null): LayerStats {
  const { labels, stack } = scratchFor(width * height);
  let sum = 0;
  let islands = 0;
  let largest = 0;
  let smallest = Infinity;
  let unsupported = 0;
  let minX = width, minY = height, maxX = -1, maxY = -1;
  for (let start = 0; start < gray.length; start++) {
    if (gray[start] === 0 || labels[start] !== 0) continue;
    islands += 1;
    let top = 0;
    stack[top++] = start;
    labels[start] = islands;
    let islandSum = 0;
    let supported = below === null;
    while (top > 0) {
      const p = stack[--top];
      const v = gray[p];
      islandSum += v;
      if (!supported && below![p] !== 0) supported = true;
      const x = p % width, y = (p - x) / width;
      if (x < minX) minX = x;
      if (x > maxX) maxX = x;
      if (y < minY) minY = y;
      if (y > maxY) maxY = y;
      for (let dy = -1; dy <= 1; dy++) {
        const ny = y + dy;
        if (ny < 0 || ny >= height) continue;
        for (let dx = -1; dx <= 1; dx++) {
          const nx = x + dx;
          if ((dx === 0 && dy === 0) || nx < 0 || nx >= width) continue;
          const q = ny * width + nx;
          if (gray[q] !== 0 && labels[q] === 0) {
            labels[q] = islands;
            stack[top++] = q;
          }
        }
      }
    }
    const a = (islandSum / 255) * pixelArea;
    sum += islandSum;
    if (a > largest) largest = a;
    if (a < smallest) smallest = a;
    if (!supported) unsupported += 1;
  }
  return {
    area: (sum / 255) * pixelArea,
    islands,
    largest,
    smallest: islands ? smallest : 0,
    unsupported,
    bbox: islands ? [minX, minY, maxX, maxY] : null,
  };
}

// Label and stack buffers are reused between layers of one size: a 4K screen needs 66 MB of
// them, which should not be reallocated for every layer.
let scratch: { labels: Int32Array; stack: Int32Array } | null = null;
function scratchFor(n: number) {
  if (!scratch || scratch.labels.length !== n) scratch = { labels: new Int32Array(n), stack: new Int32Array(n) };
  else scratch.labels.fill(0);
  return scratch;
}

// Height of the top of layer n (from 1) in mm, from the layer thickness in µm or, for
// adaptive layers, the server's list of heights.
export function layerHeight(n: number, thicknessUm: number, heights: number[] | null | undefined): number {
  if (heights && heights.length >= n && n >= 1) return heights[n - 1];
  return (n * thicknessUm) / 1000;
}

export function grayFromRGBA(rgba: Uint8ClampedArray): Uint8Array {
  const out = new Uint8Array(rgba.length / 4);
  for (let i = 0, j = 0; j < out.length; i += 4, j++) out[j] = Math.max(rgba[i], rgba[i + 1], rgba[i + 2]);
  return out;
}
