import { describe, expect, it } from 'vitest';
import { nextWarningLayer, type LayerStats } from '../layers/stats';
import { configFromCatalogue, formatsFor, parseCatalogue, PRINT_FORMATS, printerChoices, printFormats, volumeOf, type CatalogueMachine } from './machines';
import { clampNote, coerceField, PROFILE_FIELDS } from './resin';

const machine = (name: string, title: string, extension: string, resolution: [number, number]): CatalogueMachine => ({
  name,
  title,
  extension,
  resolution,
  pixel: 50,
  height: 150,
});
const catalogue = [
  machine('x10', 'EPAX X10', '.cbddlp', [1600, 2560]),
  machine('mars', 'Elegoo Mars', '.cbddlp', [1440, 2560]),
  machine('x10n', 'EPAX X10', '.ctb', [1600, 2560]),
  machine('sl1', 'Prusa SL1', '.sl1', [1440, 2560]),
  machine('mars2-pro', 'Elegoo Mars 2 Pro', '.ctb', [1620, 2560]),
  machine('sonic', 'Phrozen Sonic Mini 4K', '.ctb', [3840, 2160]),
  machine('e10', 'EPAX E10 mono 4K', '.ctb', [2160, 3840]),
];

describe('printer and format choices', () => {
  it('lists printers by name and tells apart models that share one', () => {
    const labels = printerChoices(catalogue).map((c) => c.label);
    expect(labels).toEqual([
      'Elegoo Mars  (.cbddlp)',
      'Elegoo Mars 2 Pro  (.ctb)',
      'EPAX E10 mono 4K  (.ctb)',
      'EPAX X10 (.cbddlp files)',
      'EPAX X10 (.ctb files)',
      'Phrozen Sonic Mini 4K  (.ctb)',
      'Prusa SL1  (.sl1)',
    ]);
    expect(new Set(labels).size).toBe(labels.length);
  });

  it.each([
    [[1440, 2560], '.cbddlp', ['cbddlp', 'sl1']],
    [[3840, 2160], '.ctb', ['ctb']], // either way round
    [[1000, 1000], '', []],
    [[1000, 1000], '.zip', ['zip']],
  ] as [[number, number], string, string[]][])('formats for a %j screen', (resolution, own, want) => {
    expect([...formatsFor(catalogue, resolution, own)].sort()).toEqual(want);
  });
});

describe("the server's catalogue", () => {
  const raw = [
    {
      name: 'saturn4-ultra',
      title: 'Elegoo Saturn 4 Ultra',
      extension: '.goo',
      resolution: [11520, 5120],
      pixel: 19,
      pixelY: 24,
      height: 220,
      own: false,
      formats: ['.ctb', '.goo', '.xyz', 'bad'],
    },
    { name: 'own-lab', title: 'Lab', extension: '.ctb', resolution: [2000, 1000], pixel: 50, pixelY: 50, height: 120, own: true },
  ];
  it('keeps pixels taller than wide end to end: the configuration and the build volume', () => {
    const [saturn, own] = parseCatalogue(raw);
    expect(saturn.pixelY).toBe(24);
    expect(own.pixelY).toBeUndefined(); // square
    expect(own.own).toBe(true);
    const c = configFromCatalogue(saturn);
    expect([c.XYRes, c.YRes]).toEqual([19, 24]);
    const v = volumeOf(c);
    expect(v.width).toBeCloseTo(218.88, 6);
    expect(v.depth).toBeCloseTo(122.88, 6);
    expect(v.height).toBeCloseTo(220, 6);
    expect(configFromCatalogue(own).YRes).toBe(0);
  });
  it('offers the formats the server writes, titled where the editor knows them', () => {
    const list = parseCatalogue(raw);
    expect(printFormats(list)).toEqual([
      { ext: 'ctb', title: 'CTB (Chitubox)' },
      { ext: 'goo', title: 'GOO (Elegoo)' },
      { ext: 'xyz', title: 'XYZ' },
    ]);
    expect(printFormats(catalogue)).toBe(PRINT_FORMATS); // no server list: the built-in one
  });
});

describe('values out of range', () => {
  const field = (key: string) => PROFILE_FIELDS.find((f) => f.key === key)!;
  it.each([
    ['Depth', 5, 'Layer height must be between 10 and 200 µm: 5 µm was changed to 10 µm.'],
    ['CureTime', -3, 'Exposure must be between 0.1 and 120 s: -3 s was changed to 0.1 s.'],
    ['CureTime', 2.5, ''],
    ['SupportLayerNumber', 3.4, ''], // rounded where the field counts, not out of range
  ])('%s = %d', (key, typed, note) => {
    const f = field(key);
    expect(clampNote(f, typed, coerceField(f, typed)!)).toBe(note);
  });
});

describe('next warning', () => {
  const stat = (unsupported: number): LayerStats => ({ area: 1, islands: 1, largest: 1, smallest: 1, unsupported, bbox: null });
  it('goes round to the next layer with an island in mid-air or an open outline, or says there is none', () => {
    const stats = [stat(0), stat(1), stat(0), stat(0), stat(0)];
    const faulty = (n: number) => n === 4;
    expect(nextWarningLayer(1, stats, faulty)).toBe(2);
    expect(nextWarningLayer(2, stats, faulty)).toBe(4);
    expect(nextWarningLayer(4, stats, faulty)).toBe(2);
    expect(nextWarningLayer(3, [stat(0), stat(0), stat(0)], () => false)).toBe(0);
    expect(nextWarningLayer(1, [], () => false)).toBe(0);
  });
});
