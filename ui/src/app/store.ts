import type { DocumentHole } from '../api/document';
import type { LayerFault, MeshHealth, NetworkPrinter } from '../api/routes';
import type { LayerStats } from '../layers/stats';
import { decodePacked, meshBounds, type Bounds, type PackedMesh } from '../mesh/packed';
import { History } from '../state/history';
import { BUILT_IN_MACHINES, configFromCatalogue, volumeOf, type CatalogueMachine, type MachineConfig } from '../state/machines';
import { boxPairs, overlappingIds, type PlacedMesh } from '../state/overlap';
import { emptyPlate, select as selectIds, type PlateObject, type PlateState } from '../state/plate';
import type { ResinProfile } from '../state/resin';
import { currentProfile, loadSettings, saveSettings, type Settings } from '../state/settings';
import { composeMatrix, insideVolume, placedBounds, type Transform, type Volume } from '../state/transform';
import { displayMeshInWorker, overlapInWorker } from '../workers/mesh-client';

export interface LoadedMesh {
  packed: PackedMesh;
  raw: ArrayBuffer;
  bounds: Bounds;
}

// What the chosen printer means for slicing and output.
export interface PrinterChoice {
  key: string; // "preset:NAME" or "network:UUID"
  title: string;
  config: MachineConfig;
  volume: Volume;
  host: string; // address:port of a network printer, "" for a preset
  extension: string; // native print file extension with its dot, "" when the printer takes plate packages
  online: boolean;
}

export interface SliceResult {
  path: string;
  layerCount: number;
  thickness: number; // µm
  heights: number[] | null;
  pixelArea: number; // mm² of one pixel
  pixelAspect: number; // a pixel's height over its width (24 / 19 on 12K screens): the viewer draws it so
  printer: PrinterChoice;
  profile: ResinProfile;
  signature: string;
  estimate: string; // print time, "hh:mm:ss"; "" when unknown
  volumeMl: number; // resin the layers cure
  cost: number; // that resin at the profile's price per litre; 0 without a price
  name: string;
  faulty: number[]; // layer numbers (from 1) whose outlines the slicer found open
  faults: LayerFault[]; // the same layers with the reason of each
  checks: LayerStats[] | null; // the server's layer check, one entry per layer; null: the viewer checks
  zMin: number; // the plate's lowest point as sliced, mm: layer heights count from it
  document?: string; // the plate's document on the server that was sliced: its print files come from there
}

// How the server makes a mesh of the plate's document: the stored mesh it starts from and the
// settings of its steps (model units). A mesh the editor uploaded or stored is its own object.
export interface MeshRecipe {
  object: string;
  repair: { hole_edges: number } | null;
  hollow: { thickness_mm: number; precision: number; infill: boolean } | null;
  holes: DocumentHole[];
}

// The parts of the editor's state a view can follow:
// plate: the models, their placement, steps and selection (the history, and a drag's preview);
// meshes: meshes loaded, their health and their stand-ins for the view;
// settings: settings, the machine catalogue and the printers on the network;
// slice: the sliced result and whether slicing runs;
// work: operations running and modes of the panels (their buttons and hints follow them).
export type Topic = 'plate' | 'meshes' | 'settings' | 'slice' | 'work';
export const ALL_TOPICS: readonly Topic[] = ['plate', 'meshes', 'settings', 'slice', 'work'];

// No model is drawn with fewer triangles than this, however many share the view.
const MIN_DISPLAY_TRIANGLES = 4000;
// Overlap checks over more triangles than this go to the mesh worker (some 50 ms on the page).
const OVERLAP_ON_PAGE_TRIANGLES = 300_000;

// The editor's state: the plate's undo history and everything worked out from it. What is
// derived (meshes, their health and stand-ins, bounds, overlaps) is kept by what it was worked
// out from (mesh id, placement), so moving through the history finds it again; the steps a mesh
// went through (repaired, oriented) live on the plate's models, under undo. Views subscribe to
// the topics they show and are told at most once per turn of the event loop.
export class EditorStore {
  private readonly history = new History<PlateState>(emptyPlate());
  private dragPreview: PlateState | null = null;
  private readonly meshes = new Map<string, LoadedMesh>();
  private readonly healths = new Map<string, MeshHealth>();
  private readonly recipes = new Map<string, MeshRecipe>();
  private readonly boundsCache = new Map<string, { key: string; bounds: Bounds }>();
  private overlapCache: { key: string; ids: Set<string> } | null = null;
  private overlapAsked = '';
  // Display stand-ins of meshes above the view's budget; null while the worker makes one.
  private readonly displays = new Map<string, PackedMesh | null>();
  private _settings: Settings = loadSettings(localStorage);
  private _catalogue: CatalogueMachine[] = BUILT_IN_MACHINES;
  private _printers: NetworkPrinter[] = [];
  private _slice: SliceResult | null = null;
  private _slicing = false;
  // Triangles the view draws at most (set by the view once it knows its device).
  triangleBudget = Infinity;
  // Where a model's supports reach, and whether they were left behind (the supports' owner tells).
  supportBounds: (o: PlateObject) => Bounds | null = () => null;
  supportsStale: (o: PlateObject) => boolean = () => false;

  private readonly listeners: { topics: Set<Topic>; fn: () => void }[] = [];
  private readonly historyListeners: (() => void)[] = [];
  private readonly pending = new Set<Topic>();

  // ---- Subscriptions -------------------------------------------------------------------------

  // Calls fn after any change of one of the topics; answers the unsubscribe.
  on(topics: readonly Topic[], fn: () => void): () => void {
    const l = { topics: new Set(topics), fn };
    this.listeners.push(l);
    return () => {
      const i = this.listeners.indexOf(l);
      if (i >= 0) this.listeners.splice(i, 1);
    };
  }

  // Calls fn at once after every step the history takes (a commit, undo, redo).
  onHistoryStep(fn: () => void): void {
    this.historyListeners.push(fn);
  }

  private stepped(): void {
    for (const fn of this.historyListeners) fn();
    this.notify('plate');
  }

  notify(...topics: Topic[]): void {
    const first = this.pending.size === 0;
    for (const t of topics.length ? topics : ALL_TOPICS) this.pending.add(t);
    if (first) queueMicrotask(() => this.flush());
  }

  // Tells the listeners of the changed topics now (a view that must draw before it acts).
  flush(): void {
    if (!this.pending.size) return;
    const changed = new Set(this.pending);
    this.pending.clear();
    for (const l of [...this.listeners]) if ([...l.topics].some((t) => changed.has(t))) l.fn();
  }

  // ---- The plate and its history ----------------------------------------------------------------

  // The plate as shown: a drag's preview, else the committed plate.
  get plate(): PlateState {
    return this.dragPreview ?? this.history.current;
  }

  get committed(): PlateState {
    return this.history.current;
  }

  get previewing(): boolean {
    return this.dragPreview !== null;
  }

  get canUndo(): boolean {
    return this.history.canUndo;
  }

  get canRedo(): boolean {
    return this.history.canRedo;
  }

  commit(next: PlateState, mergeKey: string | null = null): void {
    this.dragPreview = null;
    this.history.push(next, mergeKey);
    this.stepped();
  }

  preview(next: PlateState): void {
    this.dragPreview = next;
    this.notify('plate');
  }

  select(ids: string[]): void {
    this.history.replace(selectIds(this.history.current, ids));
    this.notify('plate');
  }

  // Starts the history over with this plate (a restored session).
  reset(plate: PlateState): void {
    this.dragPreview = null;
    this.history.reset(plate);
    this.notify('plate');
  }

  undo(): boolean {
    const moved = this.history.undo() !== null;
    if (moved) this.stepped();
    return moved;
  }

  redo(): boolean {
    const moved = this.history.redo() !== null;
    if (moved) this.stepped();
    return moved;
  }

  // ---- Meshes and what is worked out from them ---------------------------------------------------

  mesh(meshUUID: string): LoadedMesh | undefined {
    return this.meshes.get(meshUUID);
  }

  addMesh(meshUUID: string, raw: ArrayBuffer): LoadedMesh {
    const packed = decodePacked(raw);
    const m: LoadedMesh = { packed, raw, bounds: meshBounds(packed.positions) };
    this.meshes.set(meshUUID, m);
    this.notify('meshes');
    return m;
  }

  dropMesh(meshUUID: string): void {
    this.meshes.delete(meshUUID);
  }

  // How the server makes the mesh (a mesh made in the plate's document, or a stored one).
  recipe(meshUUID: string): MeshRecipe {
    return this.recipes.get(meshUUID) ?? { object: meshUUID, repair: null, hollow: null, holes: [] };
  }

  setRecipe(meshUUID: string, r: MeshRecipe): void {
    this.recipes.set(meshUUID, r);
  }

  health(meshUUID: string): MeshHealth | undefined {
    return this.healths.get(meshUUID);
  }

  setHealth(meshUUID: string, h: MeshHealth): void {
    this.healths.set(meshUUID, h);
    this.notify('meshes');
  }

  // The mesh came out of Repair (some model on the plate says so of it).
  repaired(meshUUID: string): boolean {
    return this.history.current.objects.some((o) => o.meshUUID === meshUUID && !!o.steps?.repaired);
  }

  oriented(meshUUID: string): boolean {
    return this.history.current.objects.some((o) => o.meshUUID === meshUUID && !!o.steps?.oriented);
  }

  worldBounds(id: string, t?: Transform): Bounds | null {
    const o = this.plate.objects.find((x) => x.id === id);
    const m = o && this.meshes.get(o.meshUUID);
    if (!o || !m) return null;
    const tr = t ?? o.transform;
    const key = JSON.stringify([o.meshUUID, tr, o.pivot]);
    const hit = this.boundsCache.get(id);
    if (hit && hit.key === key && !t) return hit.bounds;
    const b = placedBounds(m.packed.positions, composeMatrix(tr, o.pivot));
    if (!t) this.boundsCache.set(id, { key, bounds: b });
    return b;
  }

  takenBounds(state: PlateState = this.history.current): Bounds[] {
    return state.objects.map((o) => this.worldBounds(o.id)).filter((b): b is Bounds => !!b);
  }

  outsideIds(): Set<string> {
    const v = this.printer.volume;
    const out = new Set<string>();
    for (const o of this.plate.objects) {
      const b = this.worldBounds(o.id);
      if (b && !insideVolume(b, v)) out.add(o.id);
      // Supports that reach past the screen would be cut off: the model counts as outside.
      const sb = this.supportBounds(o);
      if (sb && !insideVolume(sb, v)) out.add(o.id);
    }
    return out;
  }

  // Models that share room with another. Worked out for the committed plate only (a drag shows
  // the marks of where it started) and kept until a model, its mesh or its placement changes.
  // Big meshes are compared in the mesh worker; until it answers, the marks stay as they were.
  overlapIds(): Set<string> {
    const objects = this.history.current.objects;
    const key = JSON.stringify(objects.map((o) => [o.id, o.meshUUID, o.transform, !!this.meshes.get(o.meshUUID)]));
    if (this.overlapCache?.key === key) return this.overlapCache.ids;
    const placed: PlacedMesh[] = [];
    for (const o of objects) {
      const m = this.meshes.get(o.meshUUID);
      const bounds = this.worldBounds(o.id);
      if (m && bounds) placed.push({ id: o.id, bounds, positions: m.packed.positions, indices: m.packed.indices, matrix: composeMatrix(o.transform, o.pivot) });
    }
    const involved = [...new Set(boxPairs(placed).flat())];
    const triangles = involved.reduce((n, m) => n + m.indices.length / 3, 0);
    if (triangles <= OVERLAP_ON_PAGE_TRIANGLES) {
      this.overlapCache = { key, ids: overlappingIds(involved) };
      return this.overlapCache.ids;
    }
    if (this.overlapAsked !== key) {
      this.overlapAsked = key;
      overlapInWorker(involved).then(
        (ids) => {
          if (this.overlapAsked !== key) return;
          this.overlapCache = { key, ids: new Set(ids) };
          this.notify('meshes');
        },
        () => undefined,
      );
    }
    const known = new Set(objects.map((o) => o.id));
    return new Set([...(this.overlapCache?.ids ?? [])].filter((id) => known.has(id)));
  }

  // What the view draws of a mesh: the mesh itself within its share of the view's budget, else
  // a stand-in, which the first call asks for. Until it is there, an earlier stand-in of the
  // mesh is drawn, or nothing (the model then appears).
  displayMesh(meshUUID: string): PackedMesh | undefined {
    const m = this.meshes.get(meshUUID);
    if (!m) return undefined;
    // Each model drawn takes an equal share, in halving steps so that adding a model or two
    // seldom makes new stand-ins.
    const models = Math.max(1, this.plate.objects.length);
    const budget = Math.max(MIN_DISPLAY_TRIANGLES, Math.floor(this.triangleBudget / 2 ** Math.ceil(Math.log2(models))));
    if (m.packed.indices.length / 3 <= budget) return m.packed;
    const key = `${meshUUID}:${budget}`;
    const d = this.displays.get(key);
    if (d) return d;
    if (d === undefined) {
      this.displays.set(key, null);
      displayMeshInWorker(m.packed, budget)
        .catch(() => m.packed) // without a worker the view draws the full mesh
        .then((shown) => {
          this.displays.set(key, shown);
          this.notify('meshes');
        });
    }
    for (const [k, v] of this.displays) if (v && k.startsWith(`${meshUUID}:`)) return v;
    return undefined;
  }

  // ---- Settings, printers, the sliced result ----------------------------------------------------

  get settings(): Settings {
    return this._settings;
  }

  updateSettings(change: Partial<Settings>): void {
    this._settings = { ...this._settings, ...change };
    saveSettings(localStorage, this._settings);
    this.notify('settings');
  }

  get catalogue(): CatalogueMachine[] {
    return this._catalogue;
  }

  setCatalogue(c: CatalogueMachine[]): void {
    this._catalogue = c;
    this.notify('settings');
  }

  get printers(): NetworkPrinter[] {
    return this._printers;
  }

  setPrinters(p: NetworkPrinter[]): void {
    this._printers = p;
    this.notify('settings');
  }

  get profile(): ResinProfile {
    return currentProfile(this._settings);
  }

  get printer(): PrinterChoice {
    const key = this._settings.printer;
    if (key.startsWith('network:')) {
      const p = this._printers.find((x) => `network:${x.UUID}` === key);
      if (p?.Config) {
        const config = { ...p.Config, Name: String(p.Config.Name ?? p.name) } as MachineConfig;
        return { key, title: p.name || p.ip, config, volume: volumeOf(config), host: p.ip ? `${p.ip}:${p.port || 80}` : '', extension: '', online: p.Online };
      }
    }
    const name = key.startsWith('preset:') ? key.slice(7) : '';
    const m = this._catalogue.find((x) => x.name === name) ?? this._catalogue[0];
    const config = configFromCatalogue(m);
    return { key: `preset:${m.name}`, title: m.title, config, volume: volumeOf(config), host: '', extension: m.extension, online: true };
  }

  knowsPrinter(key: string): boolean {
    if (key.startsWith('preset:')) return this._catalogue.some((m) => `preset:${m.name}` === key);
    return this._printers.some((p) => `network:${p.UUID}` === key && !!p.Config);
  }

  get slice(): SliceResult | null {
    return this._slice;
  }

  get slicing(): boolean {
    return this._slicing;
  }

  setSlice(s: SliceResult | null): void {
    this._slice = s;
    this.notify('slice');
  }

  setSlicing(on: boolean): void {
    this._slicing = on;
    this.notify('slice');
  }

  // Everything the sliced result depends on; a change makes the result stale.
  signature(): string {
    const p = this.history.current;
    return JSON.stringify([
      p.objects.map((o) => [o.meshUUID, o.transform, o.supports && !this.supportsStale(o) ? o.supports.key : '']),
      this.printer.key,
      this.printer.config,
      this.profile,
    ]);
  }

  get sliceStale(): boolean {
    return !!this._slice && this._slice.signature !== this.signature();
  }
}
