import { describe, expect, it } from 'vitest';
import { formatDuration, parseLayerChecks, parsePlateRecord } from './routes';

describe('plate record', () => {
  it('lists each faulty layer once, in order, with its reasons', () => {
    const cases: { rec: unknown; faults: { layer: number; reason: string }[] }[] = [
      {
        rec: {
          FaultyLayers: [7, 1],
          LayerFaults: [
            { Layer: 7, Reason: '2 outlines met no other and were closed by joining their own ends (the model has a hole here)' },
            { Layer: 1, Reason: '6 open outlines closed by joining their ends (the model has a hole here)' },
            { Layer: 7, Reason: 'the canvas could not be prepared' },
          ],
        },
        faults: [
          { layer: 1, reason: '6 open outlines closed by joining their ends (the model has a hole here)' },
          {
            layer: 7,
            reason: '2 outlines met no other and were closed by joining their own ends (the model has a hole here); the canvas could not be prepared',
          },
        ],
      },
      // A record of an older slice has the numbers alone.
      { rec: { FaultyLayers: [3, 'x', -1] }, faults: [{ layer: 3, reason: 'outlines do not close' }] },
      { rec: { FaultyLayers: null }, faults: [] },
      { rec: null, faults: [] },
    ];
    for (const c of cases) expect(parsePlateRecord(c.rec).faults).toEqual(c.faults);
  });

  it('reads the estimate the print files state', () => {
    const r = parsePlateRecord({ Estimate: { PrintSeconds: 3750, VolumeMl: 12.5, PricePerLitre: 40, Cost: 0.5 } });
    expect(r.estimate).toEqual({ printSeconds: 3750, volumeMl: 12.5, pricePerLitre: 40, cost: 0.5 });
    expect(formatDuration(r.estimate!.printSeconds)).toBe('01:02:30');
    expect(formatDuration(100 * 3600 + 59)).toBe('100:00:59');
    expect(parsePlateRecord({}).estimate).toBeNull();
    expect(parsePlateRecord({ Estimate: { PrintSeconds: 'soon' } }).estimate?.printSeconds).toBe(0);
  });
});

describe('layer check from the server', () => {
  const checked = (islands: number, unsupported: number) => ({
    Checked: true,
    LitArea: 12.5,
    Islands: islands,
    LargestIsland: 10,
    SmallestIsland: 2.5,
    Unsupported: unsupported,
    MinX: 1,
    MinY: 2,
    MaxX: 30,
    MaxY: 40,
  });
  it('takes the figures of every layer as the viewer shows them', () => {
    const stats = parseLayerChecks([checked(2, 0), checked(0, 0), checked(1, 1)], 3)!;
    expect(stats).toHaveLength(3);
    expect(stats[0]).toEqual({ area: 12.5, islands: 2, largest: 10, smallest: 2.5, unsupported: 0, bbox: [1, 2, 30, 40], starts: [] });
    expect(stats[1].bbox).toBeNull();
    expect(stats[2].unsupported).toBe(1);
    // Where the island in mid-air is, when the server says.
    const placed = parseLayerChecks(
      [{ ...checked(1, 1), Starts: [{ PX: 120, PY: 80, X: 7.5, Y: -0.25, MinX: 100, MinY: 60, MaxX: 140, MaxY: 99, Area: 9.5 }] }],
      1,
    )!;
    expect(placed[0].starts).toEqual([{ px: 120, py: 80, x: 7.5, y: -0.25, box: [100, 60, 140, 99], area: 9.5 }]);
  });
  it.each([
    ['a layer the server did not check', [checked(1, 0), { Islands: 1 }]],
    ['fewer layers than the plate has', [checked(1, 0)]],
    ['no list', { Layers: [] }],
  ])('leaves the check to the viewer for %s', (_, list) => {
    expect(parseLayerChecks(list, 2)).toBeNull();
  });
});
