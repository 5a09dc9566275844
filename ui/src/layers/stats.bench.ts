import { bench, describe } from 'vitest';
import { grayFromRGBA, layerStats } from './stats';

// One layer of a 1440 x 2560 screen: a 800 x 1000 pixel block with a round hole.
const W = 1440,
  H = 2560;
const layer = new Uint8Array(W * H);
for (let y = 800; y < 1800; y++) for (let x = 300; x < 1100; x++) if ((x - 700) ** 2 + (y - 1300) ** 2 > 100 ** 2) layer[y * W + x] = 255;
const rgba = Uint8ClampedArray.from({ length: W * H * 4 }, (_, i) => (i * 7) & 255);

describe('layer statistics, 1440 x 2560', () => {
  bench('layerStats', () => {
    layerStats(layer, W, H, 0.0022, layer);
  });
  bench('grayFromRGBA', () => {
    grayFromRGBA(rgba);
  });
});
