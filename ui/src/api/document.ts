import type { Pocket } from '../state/cups';
import { ApiError, call } from './client';
import { pocketsOf } from './hollow';
import type { SliceStart } from './routes';

// The plate as the server holds it: models by their store id with their placement and the
// settings of their steps. The editor sends settings and ids, never a mesh the server holds;
// it fetches meshes only to draw them.

export type DocumentStep = 'repair' | 'orient' | 'hollow' | 'drill' | 'points' | 'tree' | 'baseplate';
export type MeshStep = 'original' | 'repair' | 'orient' | 'hollow' | 'drill';

export interface DocumentHole {
  radius: number;
  start_x: number;
  start_y: number;
  start_z: number;
  end_x: number;
  end_y: number;
  end_z: number;
}

export interface DocumentModel {
  key: string;
  object: string;
  matrix: number[]; // column-major, mm
  repair: { hole_edges: number } | null;
  hollow: { thickness_mm: number; precision: number; infill: boolean } | null;
  holes: DocumentHole[];
  supports: { config: unknown; points: unknown[] | null } | null;
  baseplate: boolean;
}

export interface DocumentContents {
  machine: unknown;
  profile: unknown;
  models: DocumentModel[];
}

const at = (doc: string, route = '') => `/document/${encodeURIComponent(doc)}${route}`;
const q = encodeURIComponent;

// What each document was last sent as. A server that no longer knows a document (it started
// again, or dropped the document unused for an hour) answers 404: the document goes up again
// and the call is made once more.
const lastSent = new Map<string, string>();

async function send(doc: string, text: string): Promise<void> {
  await call('PUT', at(doc), 'Updating the plate on the server', { body: text, headers: { 'Content-Type': 'application/json' } });
  lastSent.set(doc, text);
}

// Sends the document unless it is what the server was last sent under that id (a server that
// forgot it answers the next call 404, and it goes up again then).
export async function putDocument(doc: string, contents: DocumentContents): Promise<void> {
  const text = JSON.stringify(contents);
  if (lastSent.get(doc) !== text) await send(doc, text);
}

// Every call on a document but its sending goes through here.
async function onDocument(doc: string, method: string, route: string, action: string, init: RequestInit = {}): Promise<Response> {
  try {
    return await call(method, at(doc, route), action, init);
  } catch (e) {
    const text = lastSent.get(doc);
    if (!(e instanceof ApiError) || e.status !== 404 || text === undefined) throw e;
    await send(doc, text);
    return call(method, at(doc, route), action, init);
  }
}

export interface StepAnswer {
  step: DocumentStep;
  state: string;
  report?: Record<string, unknown>;
  tree?: unknown;
}

// Runs the model's steps up to `step` as one job under the task id.
export async function runStep(doc: string, key: string, step: DocumentStep, taskId: string, action: string, signal?: AbortSignal): Promise<StepAnswer> {
  const res = await onDocument(doc, 'POST', `/run?model=${q(key)}&step=${step}&id=${q(taskId)}`, action, { signal });
  return (await res.json()) as StepAnswer;
}

// The placement under which the model needs the least support, where it stood.
export async function proposeOrientation(doc: string, key: string, taskId: string, signal?: AbortSignal): Promise<{ matrix: number[]; fits: boolean }> {
  const res = await onDocument(doc, 'POST', `/orient?model=${q(key)}&id=${q(taskId)}`, 'Orienting the model', { signal });
  return (await res.json()) as { matrix: number[]; fits: boolean };
}

export interface DocumentArrangement {
  matrices: Record<string, number[][]>;
  fit: number;
  copies: number;
}

export async function arrangeDocument(doc: string, copies: Record<string, number>, taskId: string): Promise<DocumentArrangement> {
  const res = await onDocument(doc, 'POST', `/arrange?id=${q(taskId)}`, 'Arranging the models', {
    body: JSON.stringify({ copies }),
    headers: { 'Content-Type': 'application/json' },
  });
  const a = (await res.json()) as DocumentArrangement;
  if (!a || typeof a.matrices !== 'object') throw new Error('the server answered without a layout');
  return a;
}

// The model's mesh after a step, in its own frame, packed.
export async function documentMesh(doc: string, key: string, step: MeshStep, action: string): Promise<ArrayBuffer> {
  const res = await onDocument(doc, 'GET', `/mesh?model=${q(key)}&step=${step}`, action);
  return res.arrayBuffer();
}

// The model's support solids and baseplate in plate coordinates, packed, with `segments`
// around a pillar.
export async function documentSupports(doc: string, key: string, segments: number, signal?: AbortSignal): Promise<ArrayBuffer> {
  const res = await onDocument(doc, 'GET', `/supports?model=${q(key)}&segments=${segments}`, 'Building the support solids', { signal });
  return res.arrayBuffer();
}

// The pieces of the model after its repair, stored: their store ids.
export async function splitModel(doc: string, key: string, taskId: string, signal?: AbortSignal): Promise<string[]> {
  const res = await onDocument(doc, 'POST', `/split?model=${q(key)}&id=${q(taskId)}`, 'Splitting the model', { signal });
  const a = (await res.json()) as { objects?: unknown };
  if (!Array.isArray(a.objects) || !a.objects.every((x) => typeof x === 'string')) throw new Error('the server answered without the pieces');
  return a.objects as string[];
}

export async function documentHealth(doc: string, key: string): Promise<unknown> {
  const res = await onDocument(doc, 'GET', `/health?model=${q(key)}`, 'Checking a model');
  return (await res.json()) as unknown;
}

// The cups and traps of the model as it stands on the plate (its mesh after drilling, placed).
export async function documentCups(doc: string, key: string, taskId: string, action: string, signal?: AbortSignal): Promise<Pocket[]> {
  const res = await onDocument(doc, 'POST', `/cups?model=${q(key)}&id=${q(taskId)}`, action, { signal });
  return pocketsOf(await res.json());
}

export async function sliceDocument(doc: string, taskId: string, signal?: AbortSignal): Promise<SliceStart> {
  const res = await onDocument(doc, 'POST', `/slice?id=${q(taskId)}`, 'Slicing', { signal });
  return (await res.json()) as SliceStart;
}

export async function documentPrint(doc: string, ext: string, signal?: AbortSignal): Promise<Response> {
  return onDocument(doc, 'GET', `/print?ext=${q(ext)}`, `Making the .${ext} print file`, { signal });
}
