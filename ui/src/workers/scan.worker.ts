/// <reference lib="webworker" />
import { grayFromRGBA, layerStats } from '../layers/stats';

// Walks the layers of a sliced plate in the background and reports each layer's statistics.
// The layer the user is looking at jumps the queue. The page terminates the worker to stop it.
type Message = { start: { urls: string[]; pixelArea: number } } | { prioritize: number };

const ctx = self as unknown as DedicatedWorkerGlobalScope;
let urls: string[] = [];
let pixelArea = 0;
const done = new Set<number>();
// Only the layer shown last jumps the queue; layers stepped past quickly are not worth it.
let urgent: number | null = null;
let running = false;
// The previous layer of the sequential walk, kept so each layer is decoded once.
let previous: { layer: number; data: Uint8Array } | null = null;

ctx.onmessage = (e: MessageEvent<Message>) => {
  const m = e.data;
  if ('start' in m) {
    urls = m.start.urls;
    pixelArea = m.start.pixelArea;
  } else if (m.prioritize >= 1 && m.prioritize <= urls.length && !done.has(m.prioritize)) {
    urgent = m.prioritize;
  }
  if (!running) void walk();
};

async function walk(): Promise<void> {
  running = true;
  let next = 1;
  while (done.size < urls.length) {
    let layer: number;
    if (urgent !== null) {
      layer = urgent;
      urgent = null;
    } else {
      while (done.has(next)) next++;
      layer = next;
    }
    if (done.has(layer) || layer > urls.length) continue;
    try {
      const below = layer === 1 ? null : previous?.layer === layer - 1 ? previous.data : (await loadGray(urls[layer - 2])).data;
      const cur = await loadGray(urls[layer - 1]);
      const stats = layerStats(cur.data, cur.width, cur.height, pixelArea, below);
      previous = { layer, data: cur.data };
      ctx.postMessage({ layer, stats });
    } catch (err) {
      previous = null;
      ctx.postMessage({ layer, error: (err as Error).message });
    }
    done.add(layer);
  }
  ctx.postMessage({ finished: true });
  running = false;
}

async function loadGray(url: string): Promise<{ data: Uint8Array; width: number; height: number }> {
  const res = await fetch(url);
  if (!res.ok) throw new Error(`layer image answered ${res.status}`);
  const bmp = await createImageBitmap(await res.blob(), { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  const canvas = new OffscreenCanvas(bmp.width, bmp.height);
  const g = canvas.getContext('2d', { willReadFrequently: true })!;
  g.drawImage(bmp, 0, 0);
  const rgba = g.getImageData(0, 0, bmp.width, bmp.height).data;
  bmp.close();
  return { data: grayFromRGBA(rgba), width: canvas.width, height: canvas.height };
}
