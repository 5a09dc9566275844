import { binaryFile, call, getJSON, jsonFile, postForm, postWithProgress, type UploadOptions, API } from './client';
import { parseCatalogue, type CatalogueMachine } from '../state/machines';
import type { ObjectMatrix } from '../state/transform';
import type { LayerStats } from '../layers/stats';

// The server's object store record of one model.
export interface ObjectRecord {
  UUID: string;
  MeshUUID?: string;
  LastChange?: number;
  Version?: number;
  UIStore?: string;
  Type?: number;
  Matrix?: ObjectMatrix;
  Delist?: boolean;
  Health?: MeshHealth;
}

// What the repairer would change in a model, counted by the server when the model is opened.
export interface MeshHealth {
  OK: boolean;
  SliceRisk: boolean;
  Facets: number;
  Vertices: number;
  Parts: number;
  OpenEdges: number;
  Holes: number;
  LargeHoles: number;
  NonManifoldEdges: number;
  FlippedFacets: number;
  InsideOutParts: number;
  DegenerateFacets: number;
  DuplicateFacets: number;
}

const HEALTH_COUNTS = [
  'Facets',
  'Vertices',
  'Parts',
  'OpenEdges',
  'Holes',
  'LargeHoles',
  'NonManifoldEdges',
  'FlippedFacets',
  'InsideOutParts',
  'DegenerateFacets',
  'DuplicateFacets',
] as const;

// A health record as the server sent it, or null when it is not one.
export function parseHealth(v: unknown): MeshHealth | null {
  if (!v || typeof v !== 'object') return null;
  const r = v as Record<string, unknown>;
  if (typeof r.OK !== 'boolean') return null;
  const out = { OK: r.OK, SliceRisk: r.SliceRisk === true } as MeshHealth;
  for (const k of HEALTH_COUNTS) {
    const n = r[k];
    if (typeof n !== 'number' || !Number.isFinite(n) || n < 0) return null;
    out[k] = n;
  }
  return out;
}

export async function meshHealth(uuid: string): Promise<MeshHealth | null> {
  return parseHealth(await getJSON<unknown>(`/health/${encodeURIComponent(uuid)}`, 'Checking a model'));
}

// Server operations that turn one mesh into another under a task id (progress and cancel).
export interface MeshOpOptions {
  taskId: string;
  signal?: AbortSignal;
}

// What a repair changed, and whether the model was kept as it came (the repaired mesh was worse).
export interface RepairReport {
  HolesFilled?: number;
  kept?: boolean;
  message?: string;
  [figure: string]: number | boolean | string | undefined;
}

// Holes of up to this many edges are closed when asked to close all (the server's own bound).
export const CLOSE_ALL_HOLES = 2000;

// holeEdges: the longest hole to close, in edges (0: the server's default of 50).
export async function repairMesh(raw: ArrayBuffer, opts: MeshOpOptions & { holeEdges?: number }): Promise<{ raw: ArrayBuffer; report: RepairReport }> {
  const form = new FormData();
  form.append('input', binaryFile(raw, 'mesh.bin'));
  form.append('threshold', String(Math.max(0, Math.round(opts.holeEdges ?? 0))));
  const res = await postForm(`/repair?id=${encodeURIComponent(opts.taskId)}`, form, 'Repairing the model', { signal: opts.signal });
  let report: RepairReport = {};
  try {
    report = JSON.parse(res.headers.get('X-Repair-Report') ?? '{}');
  } catch {
    // The counts only feed the message.
  }
  return { raw: await res.arrayBuffer(), report };
}

// The pieces of a model, each a raw packed mesh; empty when the model is one piece.
export async function splitMesh(raw: ArrayBuffer, opts: MeshOpOptions): Promise<ArrayBuffer[]> {
  const form = new FormData();
  form.append('input', binaryFile(raw, 'mesh.bin'));
  const res = await postForm(`/split?id=${encodeURIComponent(opts.taskId)}`, form, 'Splitting the model', { signal: opts.signal });
  return splitPackedStream(await res.arrayBuffer());
}

// Raw packed meshes one after another; an empty mesh (8 zero bytes) stands for none.
export function splitPackedStream(buffer: ArrayBuffer): ArrayBuffer[] {
  const view = new DataView(buffer);
  const out: ArrayBuffer[] = [];
  let at = 0;
  while (at + 8 <= buffer.byteLength) {
    const n = view.getUint32(at, true);
    if (at + 8 + n > buffer.byteLength) throw new Error('the pieces are cut short');
    const m = view.getUint32(at + 4 + n, true);
    const end = at + 8 + n + m;
    if (end > buffer.byteLength) throw new Error('the pieces are cut short');
    if (n > 0) out.push(buffer.slice(at, end));
    at = end;
  }
  return out;
}

export const ORIENT_THRESHOLD_DEG = 45;
export const ORIENT_SUPPORT_DIAMETER_MM = 0.4;

// The overhang threshold and the support diameter are the supports panel's when it turns the
// model before planning.
// The turned mesh, and whether it fits the build volume given (null when none was given). The
// volume is in the mesh's own units: the printer's divided by the model's scale.
export async function orientStored(
  uuid: string,
  opts: MeshOpOptions & { threshold?: number; suppdiam?: number; volume?: { width: number; depth: number; height: number } },
): Promise<{ raw: ArrayBuffer; fits: boolean | null }> {
  const form = new FormData();
  form.append('threshold', String(opts.threshold ?? ORIENT_THRESHOLD_DEG));
  form.append('suppdiam', String(opts.suppdiam ?? ORIENT_SUPPORT_DIAMETER_MM));
  const v = opts.volume;
  if (v && v.width > 0 && v.depth > 0 && v.height > 0) {
    form.append('width', String(v.width));
    form.append('depth', String(v.depth));
    form.append('height', String(v.height));
  }
  const res = await postForm(`/orient/${encodeURIComponent(uuid)}?id=${encodeURIComponent(opts.taskId)}`, form, 'Orienting the model', { signal: opts.signal });
  const fits = res.headers.get('X-Orient-Fits');
  return { raw: await res.arrayBuffer(), fits: fits === null ? null : fits === 'true' };
}

export async function parseModel(file: File, record: ObjectRecord | null, taskId: string, opts: UploadOptions): Promise<ObjectRecord> {
  const form = new FormData();
  form.append('file', file, file.name);
  if (record) form.append('Object', jsonFile(record, 'Object.json'));
  const text = await postWithProgress(`/parse/mesh?id=${encodeURIComponent(taskId)}`, form, `Opening ${file.name}`, opts);
  const rec = JSON.parse(text) as ObjectRecord;
  if (!rec || typeof rec.UUID !== 'string' || !rec.UUID) throw new Error('the server answered without an object id');
  rec.Health = parseHealth(rec.Health) ?? undefined;
  return rec;
}

// Whether the server's object store still holds the model: it answers an empty record for one
// it does not know (its store is emptied at every start), so asking fails nothing.
export async function storeHas(uuid: string): Promise<boolean> {
  const rec = await getJSON<{ UUID?: string }>(`/mesh/get/${encodeURIComponent(uuid)}`, 'Looking for a model');
  return !!rec?.UUID;
}

export async function meshOf(uuid: string, action = 'Loading a model'): Promise<ArrayBuffer> {
  const res = await call('GET', `/mesh/get/mesh/${encodeURIComponent(uuid)}`, action);
  return res.arrayBuffer();
}

export async function storeObject(record: ObjectRecord, mesh?: ArrayBuffer): Promise<ObjectRecord> {
  const form = new FormData();
  if (mesh) form.append('Mesh', binaryFile(mesh, 'mesh.bin'));
  form.append('Object', jsonFile(record, 'Object.json'));
  const res = await postForm('/mesh/set', form, 'Storing a model');
  return (await res.json()) as ObjectRecord;
}

// The packer's answer with the plate's size: one matrix per copy, per model, and how many
// copies lie on the plate.
export interface TightAnswer {
  matrices: ObjectMatrix[][];
  copies: number;
  fit: number;
  width: number;
  depth: number;
}

export async function packTight(models: { mesh: ArrayBuffer; count: number }[], plate: { width: number; depth: number }, taskId: string): Promise<TightAnswer> {
  const form = new FormData();
  form.append('accuracy', '1');
  form.append('number', String(models.length));
  models.forEach((m, i) => {
    form.append(`input_${i + 1}`, binaryFile(m.mesh, `model${i + 1}.bin`));
    form.append(`count_${i + 1}`, String(m.count));
  });
  form.append('width', String(plate.width));
  form.append('depth', String(plate.depth));
  const res = await postForm(`/tight?id=${encodeURIComponent(taskId)}`, form, 'Arranging the models');
  const a = (await res.json()) as TightAnswer;
  if (!a || !Array.isArray(a.matrices) || a.matrices.length !== models.length) throw new Error('the server answered without a layout');
  return a;
}

// Files the desktop handed to the editor (command line, a second start, "Open with"), waiting
// up to `wait` seconds for one to arrive. Each is taken once, by the first page that asks.
export async function takeOpenedFiles(wait: number): Promise<{ id: string; name: string }[]> {
  const list = await getJSON<unknown>(`/desktop/opened?wait=${wait}`, 'Taking the files to open');
  return Array.isArray(list) ? list.filter((x): x is { id: string; name: string } => typeof x?.id === 'string' && typeof x?.name === 'string') : [];
}

export async function openedFile(entry: { id: string; name: string }): Promise<File> {
  const res = await call('GET', `/desktop/opened/${encodeURIComponent(entry.id)}`, `Opening ${entry.name}`);
  return new File([await res.blob()], entry.name);
}

// The catalogue of machines the print-file converter knows. null when the server does not offer
// it, so the caller falls back to the built-in list.
export async function machineCatalogue(): Promise<CatalogueMachine[] | null> {
  try {
    const res = await fetch(`${API}/machines`);
    if (!res.ok) return null;
    const list = parseCatalogue(await res.json());
    return list.length ? list : null;
  } catch {
    return null;
  }
}

// The support configuration's fields as the server checks them (defaults, ranges, units).
// null when the server does not offer them, so the caller keeps the built-in copy.
export async function supportSchema(): Promise<unknown> {
  try {
    const res = await fetch(`${API}/support/schema`);
    return res.ok ? await res.json() : null;
  } catch {
    return null;
  }
}

export interface NetworkPrinter {
  name: string;
  ip: string;
  port: string;
  Width: number;
  Height: number;
  Depth: number;
  UUID: string;
  Type: number;
  Online: boolean;
  Config: Record<string, unknown> | null;
  profiles_array: Record<string, unknown>[] | null;
}

export async function printerList(): Promise<NetworkPrinter[]> {
  const r = await getJSON<{ printers_array?: NetworkPrinter[] }>('/printer/list', 'Looking for printers');
  return Array.isArray(r?.printers_array) ? r.printers_array : [];
}

// Asks the printer at address:port for its configuration; the server registers it when it
// answers. The UUID "-" names no known printer, so the address is always probed.
export async function printerAt(host: string): Promise<NetworkPrinter> {
  return getJSON<NetworkPrinter>(`/printer/detail/-/${encodeURIComponent(host)}`, `Contacting the printer at ${host}`);
}

export async function addPrinter(p: Partial<NetworkPrinter>): Promise<NetworkPrinter> {
  const form = new FormData();
  form.append('file', jsonFile(p, 'printer.json'));
  const res = await postForm('/printer/add', form, 'Adding the printer');
  return (await res.json()) as NetworkPrinter;
}

// A printer of the user's own (screen, pixel sizes, build height, format), kept by the server in
// its machine catalogue; answers the stored entry, named after its title.
export async function addOwnMachine(m: {
  title: string;
  extension: string;
  resolution: [number, number];
  pixel: number;
  pixelY: number;
  height: number;
}): Promise<CatalogueMachine> {
  const form = new FormData();
  form.append('machine', jsonFile(m, 'machine.json'));
  const res = await postForm('/machines/add', form, 'Adding the printer');
  const [stored] = parseCatalogue([await res.json()]);
  if (!stored) throw new Error('the server answered without the printer');
  return stored;
}

export async function deleteOwnMachine(name: string): Promise<void> {
  await call('POST', `/machines/delete/${encodeURIComponent(name)}`, 'Removing the printer');
}

export async function deletePrinter(uuid: string): Promise<void> {
  await call('GET', `/printer/delete/${encodeURIComponent(uuid)}`, 'Removing the printer');
}

export interface SliceStart {
  path: string;
  layerCount: string | number;
}

export async function slicePlate(
  mesh: ArrayBuffer,
  profile: unknown,
  machine: unknown,
  printerHost: string,
  taskId: string,
  signal?: AbortSignal,
): Promise<SliceStart> {
  const form = new FormData();
  form.append('file', binaryFile(mesh, 'plate.bin'));
  form.append('profile', jsonFile(profile, 'profile.json'));
  form.append('machine', jsonFile(machine, 'machine.json'));
  form.append('printer', printerHost);
  const res = await postForm(`/printer/slice/preview?id=${encodeURIComponent(taskId)}`, form, 'Slicing', { signal });
  return (await res.json()) as SliceStart;
}

// A slice job's state: "running" until it ends "done", "failed" (with its first error) or
// "cancelled"; "none" when the server knows no job of that id (it was restarted).
export type SliceState = 'running' | 'done' | 'failed' | 'cancelled' | 'none';

export interface SliceProgress {
  layerID?: number;
  layerCount?: number;
  percentage?: string | number;
  running?: string;
  plateID?: number | string;
  thicknesses?: number[] | null;
  url?: string;
  state?: SliceState;
  error?: string;
  code?: string; // the failure's kind, as error answers carry it
  faultyLayers?: { layer: number; reason: string }[];
  faultyCount?: number;
}

// The progress of the slice job started under the task id.
export async function sliceProgress(taskId: string): Promise<SliceProgress> {
  return getJSON<SliceProgress>(`/printer/slice/progress?id=${encodeURIComponent(taskId)}`, 'Reading the slicing progress', { cache: 'no-store' });
}

export async function cancelTask(id: string): Promise<void> {
  try {
    // keepalive: a cancel sent as the page is left still reaches the server.
    await fetch(`${API}/cancel/${encodeURIComponent(id)}`, { keepalive: true });
  } catch {
    // A server that is gone has nothing left to cancel.
  }
}

export async function taskProgress(id: string): Promise<number> {
  const v = await getJSON<unknown>(`/progress/${encodeURIComponent(id)}`, 'Reading progress', { cache: 'no-store' });
  return typeof v === 'number' ? v : Number(v) || 0;
}

export async function taskDetails(id: string): Promise<{ percent: number; text: string }> {
  const v = await getJSON<{ Percentage?: string; Text?: string }>(`/progress/details/${encodeURIComponent(id)}`, 'Reading progress', { cache: 'no-store' });
  return { percent: Number(v?.Percentage) || 0, text: v?.Text ?? '' };
}

// Layer images and the plate's 3D picture are files of the plate directory.
export interface LayerFault {
  layer: number;
  reason: string;
}

// The slice summary's figures, as the print files state them.
export interface PlateEstimate {
  printSeconds: number;
  volumeMl: number;
  pricePerLitre: number;
  cost: number;
}

export interface PlateRecord {
  // The layers the slicer found open outlines in (holes in the model), with what it did about
  // them: drawn as well as possible, but worth a look. Ascending, one entry per layer.
  faults: LayerFault[];
  estimate: PlateEstimate | null;
}

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// Reads what the interface needs from a plate record: no faults and no estimate when it cannot
// be read.
export function parsePlateRecord(rec: unknown): PlateRecord {
  const r = (typeof rec === 'object' && rec !== null ? rec : {}) as { FaultyLayers?: unknown; LayerFaults?: unknown; Estimate?: unknown };
  const byLayer = new Map<number, string[]>();
  if (Array.isArray(r.LayerFaults)) {
    for (const f of r.LayerFaults as { Layer?: unknown; Reason?: unknown }[]) {
      if (!f || !Number.isInteger(f.Layer) || (f.Layer as number) < 0) continue;
      const reasons = byLayer.get(f.Layer as number) ?? [];
      if (typeof f.Reason === 'string' && f.Reason && !reasons.includes(f.Reason)) reasons.push(f.Reason);
      byLayer.set(f.Layer as number, reasons);
    }
  }
  // Records of older slices list the layer numbers alone.
  if (Array.isArray(r.FaultyLayers)) {
    for (const n of r.FaultyLayers) if (Number.isInteger(n) && n >= 0 && !byLayer.has(n)) byLayer.set(n, []);
  }
  const faults = [...byLayer.entries()]
    .sort((a, b) => a[0] - b[0])
    .map(([layer, reasons]) => ({ layer, reason: reasons.join('; ') || 'outlines do not close' }));
  const e = r.Estimate as Record<string, unknown> | undefined;
  const estimate =
    e && typeof e === 'object'
      ? { printSeconds: num(e.PrintSeconds), volumeMl: num(e.VolumeMl), pricePerLitre: num(e.PricePerLitre), cost: num(e.Cost) }
      : null;
  return { faults, estimate };
}

// The layer check the server made while slicing, as the viewer shows it: one entry per layer, or
// null when the plate has none (sliced elsewhere, or its layers could not be checked).
export function parseLayerChecks(list: unknown, layerCount: number): LayerStats[] | null {
  if (!Array.isArray(list) || list.length < layerCount || layerCount < 1) return null;
  const out: LayerStats[] = [];
  for (let i = 0; i < layerCount; i++) {
    const l = list[i] as Record<string, unknown> | null;
    if (!l || l.Checked !== true) return null;
    const islands = num(l.Islands);
    out.push({
      area: num(l.LitArea),
      islands,
      largest: num(l.LargestIsland),
      smallest: num(l.SmallestIsland),
      unsupported: num(l.Unsupported),
      bbox: islands ? [num(l.MinX), num(l.MinY), num(l.MaxX), num(l.MaxY)] : null,
      starts: Array.isArray(l.Starts)
        ? l.Starts.map((v) => {
            const p = (v ?? {}) as Record<string, unknown>;
            return {
              px: num(p.PX),
              py: num(p.PY),
              x: num(p.X),
              y: num(p.Y),
              box: [num(p.MinX), num(p.MinY), num(p.MaxX), num(p.MaxY)] as [number, number, number, number],
              area: num(p.Area),
            };
          })
        : [],
    });
  }
  return out;
}

export async function layerChecks(plateDir: string, layerCount: number): Promise<LayerStats[] | null> {
  try {
    return parseLayerChecks(await getJSON<unknown>(`/printer/slice/layers/${encodeURIComponent(plateDir)}`, 'Reading the layer check'), layerCount);
  } catch {
    return null;
  }
}

export async function plateRecord(plateDir: string): Promise<PlateRecord> {
  try {
    return parsePlateRecord(await getJSON<unknown>(`/printer/slice/record/${encodeURIComponent(plateDir)}`, 'Reading the plate record'));
  } catch {
    return { faults: [], estimate: null };
  }
}

// "hh:mm:ss", as the server formats print times.
export function formatDuration(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${pad(Math.floor(s / 3600))}:${pad(Math.floor(s / 60) % 60)}:${pad(s % 60)}`;
}

export function layerUrl(plateDir: string, layer: number | '3d'): string {
  return `${API}/printer/slice/preview/${layer}/${encodeURIComponent(plateDir)}`;
}

export async function convertPlate(plateDir: string, ext: string, signal?: AbortSignal): Promise<Response> {
  const form = new FormData();
  form.append('path', plateDir);
  return postForm(`/printer/slice/convert/${encodeURIComponent(ext)}`, form, `Making the .${ext} print file`, { signal });
}

export async function downloadPackage(plateDir: string): Promise<Response> {
  return call('GET', `/printer/slice/download?path=${encodeURIComponent(plateDir)}`, 'Downloading the plate package');
}

export async function sendToPrinter(plateDir: string, host: string, profileId: number, name: string, taskId: string): Promise<string> {
  const form = new FormData();
  form.append('path', plateDir);
  form.append('printer', host);
  form.append('ProfileID', String(profileId));
  form.append('name', name);
  const res = await postForm(`/printer/slice/send?id=${encodeURIComponent(taskId)}`, form, 'Sending to the printer');
  return res.text();
}
