import { decodePacked, type PackedMesh } from '../mesh/packed';
import { normalizeProfile, type ResinProfile } from './resin';
import type { Transform, Vec3 } from './transform';

// The editor file of a plate, downloaded by the browser and opened again by upload. It carries
// the meshes themselves, not only object ids, because the server's object store is emptied at
// every start and a saved plate must open again tomorrow, anywhere. Layout: "STWPLATE", uint32
// version, uint32 length of a JSON header, the header, then the raw packed meshes, each starting
// on a 4-byte boundary. Version 2 adds the printer and the resin profile to the header; files of
// version 1 (models only) still open.

const MAGIC = 'STWPLATE';
const VERSION = 2;

export interface PlateFileObject {
  name: string;
  pivot: Vec3;
  transform: Transform;
  mesh: number; // index into meshes; duplicates share one
  // The model's supports as the plate keeps them, with the mesh they were planned on named by
  // its index into meshes (as a string); checked when the plate is opened.
  supports?: unknown;
  hollow?: unknown; // hollowing settings and drain holes, checked when the plate is opened
  steps?: unknown; // repaired, oriented: what the steps made of the mesh
}

// The printer the plate was laid out for: its settings key ("preset:mars", "network:UUID") and
// the name the user saw, for the message when this machine does not know it.
export interface PlateFilePrinter {
  key: string;
  title: string;
}

export interface PlateFileSettings {
  printer?: PlateFilePrinter;
  resin?: ResinProfile;
}

export interface PlateFile extends PlateFileSettings {
  objects: PlateFileObject[];
  meshes: PackedMesh[];
}

export class PlateFileError extends Error {}

export function encodePlateFile(objects: PlateFileObject[], meshes: ArrayBuffer[], settings: PlateFileSettings = {}): ArrayBuffer {
  const places: { offset: number; length: number }[] = [];
  let offset = 0;
  for (const m of meshes) {
    places.push({ offset, length: m.byteLength });
    offset += align4(m.byteLength);
  }
  const header = new TextEncoder().encode(JSON.stringify({ objects, meshes: places, printer: settings.printer, resin: settings.resin }));
  const start = align4(16 + header.length);
  const out = new Uint8Array(start + offset);
  out.set(new TextEncoder().encode(MAGIC), 0);
  const view = new DataView(out.buffer);
  view.setUint32(8, VERSION, true);
  view.setUint32(12, header.length, true);
  out.set(header, 16);
  meshes.forEach((m, i) => out.set(new Uint8Array(m), start + places[i].offset));
  return out.buffer;
}

export function decodePlateFile(buffer: ArrayBuffer): PlateFile {
  if (buffer.byteLength < 16 || new TextDecoder().decode(new Uint8Array(buffer, 0, 8)) !== MAGIC) {
    throw new PlateFileError('this is not a Stiltwork plate file');
  }
  const view = new DataView(buffer);
  const version = view.getUint32(8, true);
  if (version < 1 || version > VERSION) throw new PlateFileError('this plate file was written by a newer Stiltwork');
  const len = view.getUint32(12, true);
  if (16 + len > buffer.byteLength) throw new PlateFileError('the plate file is cut short');
  let header: { objects?: unknown; meshes?: unknown; printer?: unknown; resin?: unknown };
  try {
    header = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 16, len)));
  } catch {
    throw new PlateFileError('the plate file header is damaged');
  }
  if (!Array.isArray(header.objects) || !Array.isArray(header.meshes)) throw new PlateFileError('the plate file header is damaged');
  const start = align4(16 + len);
  const meshes = header.meshes.map((p: { offset?: unknown; length?: unknown }) => {
    const off = Number(p?.offset),
      n = Number(p?.length);
    if (!Number.isInteger(off) || !Number.isInteger(n) || off < 0 || n < 0) throw new PlateFileError('the plate file header is damaged');
    try {
      return decodePacked(buffer, start + off, n);
    } catch (e) {
      throw new PlateFileError(`a model in the plate file is damaged (${(e as Error).message})`);
    }
  });
  const objects = (header.objects as PlateFileObject[]).filter(
    (o) =>
      o && typeof o === 'object' && Number.isInteger(o.mesh) && o.mesh >= 0 && o.mesh < meshes.length && o.transform && Array.isArray(o.transform.position),
  );
  return { objects, meshes, printer: printerOf(header.printer), resin: resinOf(header.resin) };
}

// The settings are a convenience on top of the models: a damaged entry is left out, not fatal.
function printerOf(v: unknown): PlateFilePrinter | undefined {
  const p = v as Partial<PlateFilePrinter> | null | undefined;
  if (!p || typeof p.key !== 'string' || !/^(preset|network):./.test(p.key)) return undefined;
  return { key: p.key, title: typeof p.title === 'string' && p.title ? p.title : p.key.replace(/^\w+:/, '') };
}

function resinOf(v: unknown): ResinProfile | undefined {
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return undefined;
  return normalizeProfile(v);
}

const align4 = (n: number) => (n + 3) & ~3;
