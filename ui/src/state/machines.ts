import type { Volume } from './transform';

// One entry of the server's machine catalogue (GET /machines): a printer model with the print
// file format it reads natively.
export interface CatalogueMachine {
  name: string;
  title: string;
  extension: string;
  resolution: [number, number];
  pixel: number; // µm, across (x)
  pixelY?: number; // µm, down (y); the same as pixel when left out
  height: number; // mm
  own?: boolean; // a printer the user added
  formats?: string[]; // every print file format the server writes (".ctb", …)
}

// Used until the server offers its catalogue, and when it cannot be reached: a copy of the
// server's catalogue entries (held to it by the server's tests). Build heights are the makers'
// published figures.
export const BUILT_IN_MACHINES: CatalogueMachine[] = [
  { name: 'mars', title: 'Elegoo Mars', extension: '.cbddlp', resolution: [1440, 2560], pixel: 47.25, height: 150 },
  { name: 'mars2-pro', title: 'Elegoo Mars 2 Pro', extension: '.ctb', resolution: [1620, 2560], pixel: 51, height: 160 },
  { name: 'photon', title: 'Anycubic Photon', extension: '.photon', resolution: [1440, 2560], pixel: 47.25, height: 155 },
  { name: 'photons', title: 'Anycubic Photon S', extension: '.pws', resolution: [1440, 2560], pixel: 47.25, height: 165 },
  { name: 'sonic-mini-4k', title: 'Phrozen Sonic Mini 4K', extension: '.ctb', resolution: [3840, 2160], pixel: 35, height: 130 },
  { name: 'ld-002r', title: 'Creality LD-002R', extension: '.ctb', resolution: [1440, 2560], pixel: 47.25, height: 160 },
  { name: 'sl1', title: 'Prusa SL1', extension: '.sl1', resolution: [1440, 2560], pixel: 47.25, height: 150 },
  { name: 'elfin', title: 'Nova3D Elfin', extension: '.cws', resolution: [1410, 2550], pixel: 51.773, pixelY: 51.7647, height: 145 },
  { name: 'mars4-ultra', title: 'Elegoo Mars 4 Ultra', extension: '.goo', resolution: [8520, 4320], pixel: 18, height: 165 },
  { name: 'mars5-ultra', title: 'Elegoo Mars 5 Ultra', extension: '.goo', resolution: [8520, 4320], pixel: 18, height: 165 },
  { name: 'saturn3-ultra', title: 'Elegoo Saturn 3 Ultra', extension: '.goo', resolution: [11520, 5120], pixel: 19, pixelY: 24, height: 260 },
  { name: 'saturn4-ultra', title: 'Elegoo Saturn 4 Ultra', extension: '.goo', resolution: [11520, 5120], pixel: 19, pixelY: 24, height: 220 },
  { name: 'saturn4-ultra-16k', title: 'Elegoo Saturn 4 Ultra 16K', extension: '.goo', resolution: [15120, 6230], pixel: 14, pixelY: 19, height: 220 },
];

// Every extension the converter writes, for "download as another format", until the server
// lists its own (printFormats): a copy of its format registry (held to it by the server's tests),
// with the titles people know the formats by.
export const PRINT_FORMATS: { ext: string; title: string }[] = [
  { ext: 'ctb', title: 'CTB (Chitubox)' },
  { ext: 'goo', title: 'GOO (Elegoo)' },
  { ext: 'cbddlp', title: 'CBDDLP' },
  { ext: 'photon', title: 'Photon' },
  { ext: 'pws', title: 'PWS (Photon S)' },
  { ext: 'pw0', title: 'PW0 (Photon Zero)' },
  { ext: 'phz', title: 'PHZ (Phrozen)' },
  { ext: 'fdg', title: 'FDG (Voxelab)' },
  { ext: 'lgs', title: 'LGS (Longer 10)' },
  { ext: 'lgs30', title: 'LGS30 (Longer 30)' },
  { ext: 'cws', title: 'CWS (Nova3D)' },
  { ext: 'zip', title: 'Zipped G-code' },
  { ext: 'sl1', title: 'SL1 (Prusa)' },
  { ext: 'zcodex', title: 'ZCODEX (Zortrax)' },
  { ext: 'uvj', title: 'UVJ' },
];

// Checks the catalogue the server sent; entries that lack what the editor needs are dropped so
// one bad entry cannot break the printer list.
export function parseCatalogue(raw: unknown): CatalogueMachine[] {
  if (!Array.isArray(raw)) return [];
  const out: CatalogueMachine[] = [];
  for (const v of raw) {
    if (typeof v !== 'object' || v === null) continue;
    const r = v as Record<string, unknown>;
    const res = r.resolution;
    if (typeof r.name !== 'string' || !r.name) continue;
    if (!Array.isArray(res) || res.length !== 2 || !res.every((x) => Number.isInteger(x) && x > 0)) continue;
    if (!(typeof r.pixel === 'number' && r.pixel > 0)) continue;
    const ext = typeof r.extension === 'string' ? r.extension : '';
    const m: CatalogueMachine = {
      name: r.name,
      title: typeof r.title === 'string' && r.title ? r.title : r.name,
      extension: ext && !ext.startsWith('.') ? `.${ext}` : ext,
      resolution: [res[0] as number, res[1] as number],
      pixel: r.pixel,
      height: typeof r.height === 'number' && r.height > 0 ? r.height : DEFAULT_BUILD_HEIGHT,
    };
    if (typeof r.pixelY === 'number' && r.pixelY > 0 && r.pixelY !== r.pixel) m.pixelY = r.pixelY;
    if (r.own === true) m.own = true;
    if (Array.isArray(r.formats)) m.formats = r.formats.filter((f): f is string => typeof f === 'string' && /^\.[a-z0-9]+$/.test(f));
    out.push(m);
  }
  return out;
}

export const DEFAULT_BUILD_HEIGHT = 150;

// The Z drive that preset configurations describe: 8 mm lead screw, 1.8° motor, 16 micro-steps,
// that is 2.5 µm per pulse, so any build height in whole micrometres is exact.
const LEAD_SCREW_PITCH = 8;
const MOTOR_DEGREE = 1.8;
const MICRO_STEP = 16;

export type MachineConfig = Record<string, unknown> & {
  Name: string;
  ProjectorWidth: number;
  ProjectorHeight: number;
  XYRes: number;
  YRes: number;
};

// The machine configuration (machine.json form) that the slicer takes, for a catalogue machine.
export function configFromCatalogue(m: CatalogueMachine): MachineConfig {
  const pulse = zPulseSize(LEAD_SCREW_PITCH, MOTOR_DEGREE, MICRO_STEP);
  return {
    Name: m.title,
    UUID: '',
    ProjectorWidth: m.resolution[0],
    ProjectorHeight: m.resolution[1],
    XYRes: m.pixel,
    YRes: m.pixelY && m.pixelY !== m.pixel ? m.pixelY : 0,
    DisplayController: 0,
    ImageMirror: 0,
    AreaPaddingTop: 0,
    AreaPaddingBottom: 0,
    AreaPaddingLeft: 0,
    AreaPaddingRight: 0,
    BarrelFactor: 0,
    BarrelX: 0,
    BarrelY: 0,
    LightOutputFormula: '',
    PreviewWidth: 0,
    PreviewHeight: 0,
    ZAxisHeight: Math.round((m.height * 1000) / pulse),
    LeadscrewPitch: LEAD_SCREW_PITCH,
    MotorDegree: MOTOR_DEGREE,
    MicroStep: MICRO_STEP,
    SlicerExportFormat: 0,
  };
}

function zPulseSize(pitch: number, degree: number, microStep: number): number {
  return (1000 * pitch * degree) / (360 * microStep);
}

// Build volume of a machine configuration, as the printer host computes it: screen pixels times
// pixel size, and Z travel in pulses times the pulse size. A configuration without a Z drive
// description gets the default height so the plate is still usable.
export function volumeOf(c: Record<string, unknown>): Volume {
  const num = (k: string) => (typeof c[k] === 'number' && Number.isFinite(c[k] as number) ? (c[k] as number) : 0);
  const xy = num('XYRes');
  const y = num('YRes') || xy;
  const pw = num('ProjectorWidth');
  const ph = num('ProjectorHeight');
  const micro = num('MicroStep');
  let height = 0;
  if (micro > 0) height = Math.trunc(zPulseSize(num('LeadscrewPitch'), num('MotorDegree'), micro) * num('ZAxisHeight')) / 1000;
  return {
    width: (pw / 1000) * xy,
    depth: (ph / 1000) * y,
    height: height > 0 ? height : DEFAULT_BUILD_HEIGHT,
  };
}

// The printer list as people look for a printer: by name, in natural order ("Mars 2" before
// "Mars 10"); models that share a name (the same screen sold with another board and file
// format) are told apart by their file format.
export function printerChoices(catalogue: CatalogueMachine[]): { name: string; label: string }[] {
  const sorted = [...catalogue].sort(
    (a, b) => a.title.localeCompare(b.title, undefined, { numeric: true, sensitivity: 'base' }) || a.extension.localeCompare(b.extension),
  );
  const count = new Map<string, number>();
  for (const m of sorted) count.set(m.title.toLowerCase(), (count.get(m.title.toLowerCase()) ?? 0) + 1);
  return sorted.map((m) => ({
    name: m.name,
    label: (count.get(m.title.toLowerCase()) ?? 0) > 1 ? `${m.title} (${m.extension || 'plate package'} files)` : `${m.title}  (${m.extension})`,
  }));
}

// The print file formats that suit a screen: those of the catalogue's printers with the same
// screen (either way round), and the printer's own.
export function formatsFor(catalogue: CatalogueMachine[], resolution: [number, number], own: string): Set<string> {
  const [w, h] = resolution;
  const out = new Set<string>();
  for (const m of catalogue) {
    const [mw, mh] = m.resolution;
    if ((mw === w && mh === h) || (mw === h && mh === w)) out.add(m.extension.replace(/^\./, ''));
  }
  if (own) out.add(own.replace(/^\./, ''));
  out.delete('');
  return out;
}

// The print file formats to offer: those the server lists (its format registry), titled where
// the editor knows the format; the built-in list when the server sent none.
export function printFormats(catalogue: CatalogueMachine[]): { ext: string; title: string }[] {
  const listed = catalogue.find((m) => m.formats?.length)?.formats;
  if (!listed) return PRINT_FORMATS;
  const exts = listed.map((f) => f.replace(/^\./, ''));
  const known = PRINT_FORMATS.filter((f) => exts.includes(f.ext));
  const unknown = exts.filter((e) => !PRINT_FORMATS.some((f) => f.ext === e)).map((e) => ({ ext: e, title: e.toUpperCase() }));
  return [...known, ...unknown];
}

// Pixel size as people read it: "47.25 µm", or "19 × 24 µm" for pixels taller than wide.
export function pixelText(xy: number, y: number): string {
  const t = (v: number) => String(Math.round(v * 100) / 100);
  return y > 0 && y !== xy ? `${t(xy)} × ${t(y)} µm` : `${t(xy)} µm`;
}
