import { cancelTask, storeHas, formatDuration, layerChecks, plateRecord, machineCatalogue, meshHealth, meshOf, openedFile, orientStored, packTight, parseModel, printerList, repairMesh, slicePlate, splitMesh, storeObject, takeOpenedFiles, taskProgress, type MeshHealth, type NetworkPrinter } from '../api/routes';
import { ApiError, newTaskId, sleep } from '../api/client';
import { decodePacked, encodePacked, meshBounds, type Bounds, type PackedMesh } from '../mesh/packed';
import { History } from '../state/history';
import { BUILT_IN_MACHINES, configFromCatalogue, volumeOf, type CatalogueMachine, type MachineConfig } from '../state/machines';
import { cacheAnswers, cacheMesh, cachedAnswers, cachedMesh, pruneAnswers, pruneMeshes } from '../state/meshcache';
import { arrangeGroups, between, placementFromPacked, standingMatrix, standingPositions } from '../state/arrange';
import { addObject, answersApart, copyName, duplicateOf, emptyPlate, parsePlate, parseSteps, plateAnswers, removeObjects, replaceByPieces, replaceMesh, select as selectIds, selectedObjects, serializePlate, updateTransform, type AnswerKeeping, type MeshSteps, type PlateObject, type PlateState } from '../state/plate';
import { healthProblems } from '../state/health';
import { parseModelSupports } from '../state/supports';
import { parseHollow } from '../state/hollow';
import { decodePlateFile, encodePlateFile, type PlateFileObject } from '../state/platefile';
import { normalizeProfile, type ResinProfile } from '../state/resin';
import { adoptResin, currentProfile, loadPlateText, loadSettings, savePlateText, saveSettings, type Settings } from '../state/settings';
import { freeSpot } from '../state/freespot';
import { boxPairs, overlappingIds, type PlacedMesh } from '../state/overlap';
import { fitFactor } from '../state/scaling';
import { composeMatrix, identityTransform, insideVolume, keepLift, layOnPlate, placedBounds, type Transform, type Vec3 } from '../state/transform';
import { Viewport, type GizmoMode, type StandardView } from '../view/viewport';
import { displayMeshInWorker, edgesOf, mergeInWorker, overlapInWorker } from '../workers/mesh-client';
import { button, formatBytes, h, icon, saveBlob } from './dom';
import type { Editor, LoadedMesh, PrinterChoice, SliceResult } from './editor';
import { ask, Notices, showInfo, Tasks } from './feedback';
import { LayerViewer } from './layer-viewer';
import { layerHeight, type IslandStart } from '../layers/stats';
import { ModelsPanel } from './models-panel';
import { PrinterPanel, ResinPanel } from './printer-panel';
import { SlicePanel } from './slice-panel';
import { serverTask } from './server-task';
import { followSlice } from './slice-job';
import { installDrop } from './drop';
import { SupportWork } from './support-work';
import { SupportsPanel } from './supports-panel';
import { FlowPanel } from './flow-panel';
import { HollowPanel } from './hollow-panel';

const MODEL_EXTENSIONS = ['stl', 'obj', '3mf'];
const PLATE_EXTENSION = 'stwplate';
// No model is drawn with fewer triangles than this, however many share the view.
const MIN_DISPLAY_TRIANGLES = 4000;
// Overlap checks over more triangles than this go to the mesh worker (some 50 ms on the page).
const OVERLAP_ON_PAGE_TRIANGLES = 300_000;

// The editor page: one custom element that owns the state and lays out the panels around the
// 3D view and the layer viewer.
export class StiltworkApp extends HTMLElement implements Editor {
  readonly notices = new Notices();
  readonly tasks = new Tasks();
  private history = new History<PlateState>(emptyPlate());
  private meshes = new Map<string, LoadedMesh>();
  private healths = new Map<string, MeshHealth>();
  private healthPending = new Set<string>();
  private repairedMeshes = new Set<string>();
  private orientedMeshes = new Set<string>();
  private meshOpRunning = false;
  private boundsCache = new Map<string, { key: string; bounds: Bounds }>();
  private overlapCache: { key: string; ids: Set<string> } | null = null;
  private overlapAsked = '';
  // Display stand-ins of meshes above the view's budget; null while the worker makes one.
  private displays = new Map<string, PackedMesh | null>();
  settings: Settings = loadSettings(localStorage);
  catalogue: CatalogueMachine[] = BUILT_IN_MACHINES;
  printers: NetworkPrinter[] = [];
  slice: SliceResult | null = null;
  slicing = false;
  private dragPreview: PlateState | null = null;
  private viewport!: Viewport;
  private models!: ModelsPanel;
  private printerPanel!: PrinterPanel;
  private resinPanel!: ResinPanel;
  private slicePanel!: SlicePanel;
  private supportWork!: SupportWork;
  private supportsPanel!: SupportsPanel;
  private flowPanel!: FlowPanel;
  private hollowPanel!: HollowPanel;
  private layers!: LayerViewer;
  private viewEl!: HTMLElement;
  private layerEl!: HTMLElement;
  private undoBtn!: HTMLButtonElement;
  private redoBtn!: HTMLButtonElement;
  private modeButtons = new Map<GizmoMode, HTMLButtonElement>();
  private tabs = new Map<'prepare' | 'layers', HTMLButtonElement>();
  private status = h('div', { class: 'status' });
  private fileInput = h('input', { type: 'file', multiple: true, accept: '.stl,.obj,.3mf,.stwplate', hidden: true });
  private plateInput = h('input', { type: 'file', accept: '.stwplate', hidden: true, class: 'plate-input' });
  private renderQueued = false;
  private layersShown = false;

  connectedCallback(): void {
    if (this.viewport) return;
    this.applyTheme();
    this.build();
    this.installShortcuts();
    installDrop(this, (files) => this.openFiles(files));
    this.render();
    void this.start();
  }

  // ---- Editor state -------------------------------------------------------------------------

  get plate(): PlateState {
    return this.dragPreview ?? this.history.current;
  }

  get profile(): ResinProfile {
    return currentProfile(this.settings);
  }

  get printer(): PrinterChoice {
    const key = this.settings.printer;
    if (key.startsWith('network:')) {
      const p = this.printers.find((x) => `network:${x.UUID}` === key);
      if (p?.Config) {
        const config = { ...p.Config, Name: String(p.Config.Name ?? p.name) } as MachineConfig;
        return { key, title: p.name || p.ip, config, volume: volumeOf(config), host: p.ip ? `${p.ip}:${p.port || 80}` : '', extension: '', online: p.Online };
      }
    }
    const name = key.startsWith('preset:') ? key.slice(7) : '';
    const m = this.catalogue.find((x) => x.name === name) ?? this.catalogue[0];
    const config = configFromCatalogue(m);
    return { key: `preset:${m.name}`, title: m.title, config, volume: volumeOf(config), host: '', extension: m.extension, online: true };
  }

  get sliceStale(): boolean {
    return !!this.slice && this.slice.signature !== this.signature();
  }

  mesh(meshUUID: string): LoadedMesh | undefined {
    return this.meshes.get(meshUUID);
  }

  health(meshUUID: string): MeshHealth | undefined {
    return this.healths.get(meshUUID);
  }

  repaired(meshUUID: string): boolean {
    return this.repairedMeshes.has(meshUUID);
  }

  oriented(meshUUID: string): boolean {
    return this.orientedMeshes.has(meshUUID);
  }

  worldBounds(id: string, t?: Transform): Bounds | null {
    const o = this.plate.objects.find((x) => x.id === id);
    const m = o && this.meshes.get(o.meshUUID);
    if (!o || !m) return null;
    const tr = t ?? o.transform;
    const key = JSON.stringify(tr);
    const hit = this.boundsCache.get(id);
    if (hit && hit.key === key && !t) return hit.bounds;
    const b = placedBounds(m.packed.positions, composeMatrix(tr, o.pivot));
    if (!t) this.boundsCache.set(id, { key, bounds: b });
    return b;
  }

  outsideIds(): Set<string> {
    const v = this.printer.volume;
    const out = new Set<string>();
    for (const o of this.plate.objects) {
      const b = this.worldBounds(o.id);
      if (b && !insideVolume(b, v)) out.add(o.id);
      // Supports that reach past the screen would be cut off: the model counts as outside.
      const sb = this.supportWork.bounds(o);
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
      overlapInWorker(involved).then((ids) => {
        if (this.overlapAsked !== key) return;
        this.overlapCache = { key, ids: new Set(ids) };
        this.render();
      }, () => undefined);
    }
    const known = new Set(objects.map((o) => o.id));
    return new Set([...(this.overlapCache?.ids ?? [])].filter((id) => known.has(id)));
  }

  commit(next: PlateState, mergeKey: string | null = null): void {
    this.dragPreview = null;
    this.history.push(next, mergeKey);
    this.persist();
    this.render();
  }

  // The browser's copy of the plate, for the next session. Support answers are kept apart in
  // IndexedDB (localStorage holds a few MB, and thousands of heads take more) and the text only
  // names them; until an answer is stored there it goes into the text when that fits. When the
  // browser has no room for the supports at all, the plate is kept without them (they are
  // planned again) rather than not at all, and the user is told; a plate that cannot be kept
  // even so is said too.
  private persist(): void {
    const plate = this.withSteps(this.history.current);
    const fresh = [...plateAnswers(plate)].filter(([k]) => !this.answersKept.has(k) && !this.answersKeeping.has(k));
    if (fresh.length) {
      for (const [k] of fresh) this.answersKeeping.add(k);
      void cacheAnswers(fresh).then((ok) => {
        for (const [k] of fresh) {
          this.answersKeeping.delete(k);
          if (ok) this.answersKept.add(k);
          else this.answersRefused.add(k);
        }
        this.persist();
      });
    }
    const kept = (k: string) => (this.answersKept.has(k) ? 'apart' : 'inline') as AnswerKeeping;
    if (savePlateText(localStorage, serializePlate(plate, kept))) return;
    const saved = savePlateText(localStorage, serializePlate(plate, (k) => (this.answersKept.has(k) ? 'apart' : 'none')));
    // Answers still on their way to IndexedDB are kept at the next save; only refused ones are lost.
    const lost = plate.objects.some((o) => o.supports && this.answersRefused.has(o.supports.key));
    if (!saved && !this.toldNoRoom.plate) {
      this.toldNoRoom.plate = true;
      this.notices.warn('The browser has no room to remember this plate for the next session; save it (Ctrl+S) to keep it.', 10_000);
    } else if (saved && lost && !this.toldNoRoom.supports) {
      this.toldNoRoom.supports = true;
      this.notices.warn('The browser has no room to remember the supports of this plate for the next session; save the plate (Ctrl+S) to keep them.', 10_000);
    }
  }

  private toldNoRoom = { plate: false, supports: false };
  // Answer keys stored in IndexedDB, on their way there, and refused by it.
  private readonly answersKept = new Set<string>();
  private readonly answersKeeping = new Set<string>();
  private readonly answersRefused = new Set<string>();

  preview(next: PlateState): void {
    this.dragPreview = next;
    this.render();
  }

  select(ids: string[]): void {
    this.history.replace(selectIds(this.history.current, ids));
    this.render();
  }

  undo(): void {
    if (this.history.undo() !== null) this.afterHistoryMove();
  }

  redo(): void {
    if (this.history.redo() !== null) this.afterHistoryMove();
  }

  private afterHistoryMove(): void {
    this.persist();
    this.render();
  }

  updateSettings(change: Partial<Settings>): void {
    this.settings = { ...this.settings, ...change };
    saveSettings(localStorage, this.settings);
    if (change.theme) this.applyTheme();
    if (change.printer) this.viewport.setVolume(this.printer.volume);
    this.render();
  }

  async refreshPrinters(): Promise<void> {
    this.printers = await printerList();
    this.render();
  }

  async refreshCatalogue(): Promise<void> {
    const catalogue = await machineCatalogue();
    if (!catalogue) throw new Error('The printer list could not be fetched from the editor.');
    this.catalogue = catalogue;
    this.viewport.setVolume(this.printer.volume);
    this.render();
  }

  // ---- Layout -------------------------------------------------------------------------------

  private build(): void {
    this.undoBtn = button('Undo', () => this.undo(), { icon: 'undo', iconOnly: true, cls: 'ghost', title: 'Undo (Ctrl+Z)' });
    this.redoBtn = button('Redo', () => this.redo(), { icon: 'redo', iconOnly: true, cls: 'ghost', title: 'Redo (Ctrl+Shift+Z)' });
    const tab = (key: 'prepare' | 'layers', label: string, ic: string) => {
      const b = button(label, () => this.showLayers(key === 'layers'), { icon: ic, cls: 'tab', title: `${label} (V)` });
      b.setAttribute('role', 'tab');
      this.tabs.set(key, b);
      return b;
    };
    const top = h('header', { class: 'topbar' },
      h('div', { class: 'brand' }, h('span', { class: 'logo', 'aria-hidden': 'true' }), 'Stiltwork'),
      h('div', { class: 'row tight' },
        button('Open', () => this.chooseFiles(), { icon: 'open', cls: 'ghost', title: 'Open models or a plate file (Ctrl+O)' }),
        button('Save plate', () => this.savePlate(), { icon: 'save', cls: 'ghost', title: 'Download the plate with its models, printer and resin as a .stwplate file (Ctrl+S)' }),
        button('Open plate', () => this.openPlateDialog(), { icon: 'load', cls: 'ghost', title: 'Open a saved .stwplate file in place of this plate (Ctrl+Shift+O)' }),
        h('span', { class: 'sep' }), this.undoBtn, this.redoBtn,
      ),
      h('nav', { class: 'tabs', role: 'tablist' }, tab('prepare', 'Models', 'cube'), tab('layers', 'Layers', 'layers')),
      h('div', { class: 'row tight end' },
        button('Theme', () => this.toggleTheme(), { icon: 'moon', iconOnly: true, cls: 'ghost', title: 'Dark or light theme' }),
        button('Keyboard shortcuts', () => this.showShortcuts(), { icon: 'help', iconOnly: true, cls: 'ghost', title: 'Keyboard shortcuts (?)' }),
      ),
    );

    this.models = new ModelsPanel(this);
    this.printerPanel = new PrinterPanel(this);
    this.resinPanel = new ResinPanel(this);
    this.slicePanel = new SlicePanel(this);
    this.layers = new LayerViewer(() => this.showLayers(false), (island, layer) => void this.supportIsland(island, layer));

    this.viewEl = h('div', { class: 'viewport' });
    this.viewport = new Viewport(this.viewEl, {
      onPick: (id, additive) => {
        const sel = this.plate.selected;
        if (!id) this.select([]);
        else if (additive) this.select(sel.includes(id) ? sel.filter((x) => x !== id) : [...sel, id]);
        else this.select([id]);
      },
      onDragChange: (id, t) => this.preview(updateTransform(this.history.current, id, t)),
      onDragEnd: (id, t) => {
        const o = this.history.current.objects.find((x) => x.id === id);
        const m = o && this.meshes.get(o.meshUUID);
        const placed = m && this.viewport.gizmoMode !== 'translate' ? keepLift(o.transform, t, o.pivot, m.packed.positions) : t;
        this.commit(updateTransform(this.history.current, id, placed));
      },
    }, this.colours());
    this.viewport.setVolume(this.printer.volume);
    this.supportWork = new SupportWork(this, this.viewport, () => this.render(), this.colours().support);
    this.supportsPanel = new SupportsPanel(this, this.supportWork);
    this.hollowPanel = new HollowPanel(this, this.viewport, this.supportWork);
    this.flowPanel = new FlowPanel(this, this.supportWork, (sel) => this.querySelector<HTMLElement>(sel));
    this.flowPanel.addStep('Hollow and holes', () => this.hollowPanel.step());
    const modeBtn = (mode: GizmoMode, label: string, ic: string, key: string) => {
      const b = button(label, () => this.setGizmo(mode), { icon: ic, iconOnly: true, cls: 'ghost', title: `${label} (${key})` });
      this.modeButtons.set(mode, b);
      return b;
    };
    const viewBtn = (v: StandardView, label: string, key: string) => button(label, () => this.viewport.showView(v), { cls: 'ghost small', title: `${label} view (${key})` });
    const overlay = h('div', { class: 'view-tools' },
      h('div', { class: 'tool-group' }, modeBtn('translate', 'Move', 'move', 'W'), modeBtn('rotate', 'Rotate', 'rotate', 'E'), modeBtn('scale', 'Scale', 'scale', 'R')),
      h('div', { class: 'tool-group' },
        button('Lay on plate', () => this.layOnPlateSelected(), { icon: 'floor', iconOnly: true, cls: 'ghost', title: 'Lay on plate (L)' }),
        button('Arrange', () => void this.arrange(), { icon: 'frame', cls: 'ghost small', title: 'Arrange: pack the models and their copies tightly on the plate (A)' }),
        button('Frame', () => this.viewport.frame(this.plate.selected.length ? this.plate.selected : this.plate.objects.map((o) => o.id)), { icon: 'frame', iconOnly: true, cls: 'ghost', title: 'Frame the models (F)' }),
      ),
      h('div', { class: 'tool-group' }, viewBtn('iso', '3D', '1'), viewBtn('top', 'Top', '2'), viewBtn('front', 'Front', '3'), viewBtn('right', 'Right', '4'), viewBtn('left', 'Left', '5')),
    );
    const dropHint = h('div', { class: 'drop-hint' }, icon('open'), h('p', {}, 'Drop models to open them'));
    const center = h('main', { class: 'center' },
      h('div', { class: 'stage' }, this.viewEl, overlay, this.status, dropHint),
      this.layerEl = h('div', { class: 'layers-wrap', hidden: true }, this.layers.el),
      this.tasks.el,
    );
    const left = h('aside', { class: 'side left' }, this.flowPanel.el, this.models.el, this.hollowPanel.el, this.supportsPanel.el);
    const right = h('aside', { class: 'side right' }, this.printerPanel.el, this.resinPanel.el, this.slicePanel.el);
    this.append(top, h('div', { class: 'body' }, left, center, right), this.notices.el, this.fileInput, this.plateInput);
    this.setGizmo('translate');
    this.fileInput.addEventListener('change', () => {
      const files = [...(this.fileInput.files ?? [])];
      this.fileInput.value = '';
      this.openFiles(files);
    });
    this.plateInput.addEventListener('change', () => {
      const f = this.plateInput.files?.[0];
      this.plateInput.value = '';
      if (f) void f.arrayBuffer().then((b) => this.openPlateBytes(b, f.name));
    });
  }

  private colours() {
    const s = getComputedStyle(this);
    const v = (name: string, fallback: string) => s.getPropertyValue(name).trim() || fallback;
    return {
      model: v('--model', '#9fb3c8'),
      selected: v('--model-selected', '#7fb0ff'),
      outside: v('--warn', '#f0a020'),
      overlap: v('--danger', '#ef5a5f'),
      plate: v('--plate', '#2a3038'),
      gridMinor: v('--grid-minor', '#3a424c'),
      gridMajor: v('--grid-major', '#5a6573'),
      volume: v('--volume', '#6d7a8a'),
      background: v('--view-bg', '#1b1f24'),
      edges: v('--edges', '#1d3b6a'),
      support: v('--support', '#d9a441'),
    };
  }

  private setGizmo(mode: GizmoMode): void {
    this.viewport.setGizmoMode(mode);
    for (const [m, b] of this.modeButtons) b.classList.toggle('active', m === mode);
  }

  showLayers(show: boolean, layer?: number): void {
    if (show && !this.slice) {
      this.notices.info('Slice the plate first; its layers show here.');
      return;
    }
    this.layersShown = show;
    this.render();
    if (show && layer) {
      this.layers.setSlice(this.slice);
      this.layers.go(layer);
    }
    if (show) this.layers.el.querySelector<HTMLElement>('.layer-stage')?.focus();
  }

  // Everything on screen follows the state; called after every change, at most once a frame.
  render(): void {
    if (this.renderQueued) return;
    this.renderQueued = true;
    queueMicrotask(() => {
      this.renderQueued = false;
      this.renderNow();
    });
  }

  private renderNow(): void {
    const plate = this.plate;
    const outside = this.outsideIds();
    const overlapping = this.overlapIds();
    this.viewport.setKeepProportions(this.settings.keepProportions);
    this.viewport.sync(plate.objects, plate.selected, outside, overlapping, (u) => this.displayMesh(u));
    for (const o of selectedObjects(plate)) void this.ensureEdges(o.meshUUID);
    for (const o of plate.objects) void this.ensureHealth(o.meshUUID);
    this.supportWork.sync(plate, !this.dragPreview);
    this.models.update();
    this.hollowPanel.update();
    this.supportsPanel.update();
    this.flowPanel.update();
    this.printerPanel.update();
    this.resinPanel.update();
    this.slicePanel.update();
    this.layers.setSlice(this.slice);
    this.undoBtn.disabled = !this.history.canUndo;
    this.redoBtn.disabled = !this.history.canRedo;
    this.viewEl.parentElement!.hidden = this.layersShown;
    this.layerEl.hidden = !this.layersShown;
    // Messages stand above the layer viewer's information and controls, not over them.
    this.notices.el.classList.toggle('over-layers', this.layersShown);
    this.tabs.get('prepare')!.classList.toggle('active', !this.layersShown);
    this.tabs.get('layers')!.classList.toggle('active', this.layersShown);
    this.tabs.get('layers')!.disabled = !this.slice;
    const tris = plate.objects.reduce((n, o) => n + (this.meshes.get(o.meshUUID)?.packed.indices.length ?? 0) / 3, 0);
    const v = this.printer.volume;
    const parts: Node[] = [
      h('span', {}, `${plate.objects.length} model${plate.objects.length === 1 ? '' : 's'} · ${Math.round(tris).toLocaleString()} triangles`),
      h('span', {}, `${this.printer.title}: ${v.width.toFixed(1)} × ${v.depth.toFixed(1)} × ${v.height.toFixed(0)} mm`),
    ];
    // A big model is drawn with fewer triangles: the view says so, or its speckles look like faults.
    const simplified = plate.objects.filter((o) => {
      const m = this.meshes.get(o.meshUUID);
      const shown = m && this.displayMesh(o.meshUUID);
      return !!shown && shown !== m!.packed;
    }).length;
    if (simplified) parts.push(h('span', { class: 'simplified', title: 'Drawn with fewer triangles so the view stays smooth; slicing and every operation use the whole mesh.' }, `${simplified === 1 && plate.objects.length === 1 ? 'shown' : `${simplified} shown`} simplified`));
    if (outside.size) parts.push(h('span', { class: 'warn-text' }, icon('warn'), `${outside.size} outside the build volume`));
    if (overlapping.size) parts.push(h('span', { class: 'warn-text overlap-text', title: 'Overlapping models print as one piece. Move them apart, or press Arrange.' }, icon('warn'), `${overlapping.size} models overlap`));
    this.status.replaceChildren(...parts);
  }

  // The plate with each model's steps written on it, for the browser's copy and plate files.
  private withSteps(state: PlateState): PlateState {
    return { ...state, objects: state.objects.map((o) => {
      const steps: MeshSteps = {};
      if (this.repairedMeshes.has(o.meshUUID)) steps.repaired = true;
      if (this.orientedMeshes.has(o.meshUUID)) steps.oriented = true;
      const { steps: _old, ...rest } = o;
      return steps.repaired || steps.oriented ? { ...rest, steps } : rest;
    }) };
  }

  // Takes back the steps a restored or opened plate says its meshes went through.
  private adoptSteps(objects: PlateObject[]): void {
    for (const o of objects) {
      if (o.steps?.repaired) this.repairedMeshes.add(o.meshUUID);
      if (o.steps?.oriented) this.orientedMeshes.add(o.meshUUID);
    }
  }

  async healthOf(meshUUID: string): Promise<MeshHealth | undefined> {
    await this.ensureHealth(meshUUID);
    // A check already under way for the mesh ends soon: wait for its answer.
    for (let i = 0; i < 100 && this.healthPending.has(meshUUID); i++) await new Promise((r) => setTimeout(r, 100));
    return this.healths.get(meshUUID);
  }

  // Models restored from an earlier session, or made by repair, split and orientation, are
  // checked once their mesh is stored.
  private async ensureHealth(meshUUID: string): Promise<void> {
    if (this.healths.has(meshUUID) || this.healthPending.has(meshUUID) || !this.meshes.has(meshUUID)) return;
    this.healthPending.add(meshUUID);
    try {
      const h = await meshHealth(meshUUID);
      if (h) {
        this.healths.set(meshUUID, h);
        this.render();
      }
    } catch {
      // The check only informs; the model works without it.
    } finally {
      this.healthPending.delete(meshUUID);
    }
  }

  private edgesPending = new Set<string>();
  private async ensureEdges(meshUUID: string): Promise<void> {
    if (this.viewport.hasEdges(meshUUID) || this.edgesPending.has(meshUUID)) return;
    const m = this.meshes.get(meshUUID);
    if (!m) return;
    this.edgesPending.add(meshUUID);
    try {
      const shown = this.displayMesh(meshUUID);
      if (!shown) return; // asked again once the stand-in is there
      this.viewport.setEdges(meshUUID, await edgesOf(shown));
    } catch {
      // Edges only decorate the selection.
    } finally {
      this.edgesPending.delete(meshUUID);
    }
  }

  // ---- Start ---------------------------------------------------------------------------------

  private async start(): Promise<void> {
    const [catalogue] = await Promise.all([machineCatalogue(), this.restorePlate()]);
    // After the restored plate, so files opened from the desktop join it instead of being replaced.
    void this.followDesktopFiles();
    if (catalogue) {
      this.catalogue = catalogue;
      this.viewport.setVolume(this.printer.volume);
      this.render();
    }
    try {
      this.printers = await printerList();
      this.viewport.setVolume(this.printer.volume);
      this.render();
    } catch {
      // Printers on the network are optional; "Find" reports failures.
    }
  }

  // Puts back the plate of the last session. Meshes come from the server's object store, or,
  // when the server has started again since, from the browser's copy, stored again under the
  // same ids.
  private async restorePlate(): Promise<void> {
    const text = loadPlateText(localStorage);
    const named = answersApart(text);
    const apart = await cachedAnswers(named);
    for (const k of Object.keys(apart)) this.answersKept.add(k);
    const saved = parsePlate(text, apart);
    if (named.length > Object.keys(apart).length) this.notices.warn('The supports of some models of your last session were no longer in the browser; generate them again.', 10_000);
    void pruneAnswers(new Set(saved.objects.flatMap((o) => (o.supports ? [o.supports.key] : []))));
    if (!saved.objects.length) {
      void pruneMeshes(new Set());
      return;
    }
    const t = this.tasks.start('Restoring the plate of your last session');
    const ids = [...new Set(saved.objects.map((o) => o.meshUUID))];
    const missing = new Set<string>();
    let done = 0;
    await Promise.all(ids.map(async (u) => {
      try {
        let raw: ArrayBuffer;
        if (await storeHas(u)) {
          raw = await meshOf(u);
        } else {
          // The server started again since: the browser's copy is stored again under its id.
          const copy = await cachedMesh(u);
          if (!copy) throw new Error('gone');
          await storeObject({ UUID: u }, copy);
          raw = copy;
        }
        this.addMesh(u, raw);
      } catch {
        missing.add(u);
      }
      t.set((++done / ids.length) * 100);
    }));
    t.done();
    const objects = saved.objects.filter((o) => !missing.has(o.meshUUID));
    this.adoptSteps(objects);
    this.history.reset({ objects, selected: [] });
    void pruneMeshes(new Set(objects.map((o) => o.meshUUID)));
    if (missing.size) {
      const lost = saved.objects.length - objects.length;
      this.notices.error(new ApiError(`${lost} model${lost > 1 ? 's' : ''} of your last session could not be restored.`, 0, 'Open the model files again.'));
    }
    this.render();
    this.frameModels(objects.map((o) => o.id));
  }

  // Opens the files the desktop hands to the editor (its command line, a second start, "Open
  // with" in a file manager) as if they had been picked with Open.
  private async followDesktopFiles(): Promise<void> {
    for (;;) {
      try {
        const entries = await takeOpenedFiles(25);
        const files = await Promise.all(entries.map((e) => openedFile(e).catch((err) => {
          this.notices.error(err, `Opening ${e.name}`);
          return null;
        })));
        // One after the other, so each model finds its free spot next to the ones before it.
        for (const f of files) if (f) await this.openFile(f);
        if (files.filter(Boolean).length > 1) this.frameModels(this.history.current.objects.map((o) => o.id));
      } catch {
        // The server is gone or restarting; ask again in a moment.
        await sleep(2000);
      }
    }
  }

  // The view shows models only once it has drawn the plate; a change made just before is drawn
  // first, so the camera fits what is really there.
  private frameModels(ids: string[]): void {
    this.renderNow();
    this.viewport.frame(ids);
  }

  // What the view draws of a mesh: the mesh itself within its share of the view's budget, else
  // a stand-in, which the first call asks for. Until it is there, an earlier stand-in of the
  // mesh is drawn, or nothing (the model then appears).
  private displayMesh(meshUUID: string): PackedMesh | undefined {
    const m = this.meshes.get(meshUUID);
    if (!m) return undefined;
    // Each model drawn takes an equal share, in halving steps so that adding a model or two
    // seldom makes new stand-ins.
    const models = Math.max(1, this.plate.objects.length);
    const budget = Math.max(MIN_DISPLAY_TRIANGLES, Math.floor(this.viewport.triangleBudget / 2 ** Math.ceil(Math.log2(models))));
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
          this.render();
        });
    }
    for (const [k, v] of this.displays) if (v && k.startsWith(`${meshUUID}:`)) return v;
    return undefined;
  }

  private addMesh(meshUUID: string, raw: ArrayBuffer): LoadedMesh {
    const packed = decodePacked(raw);
    const m: LoadedMesh = { packed, raw, bounds: meshBounds(packed.positions) };
    this.meshes.set(meshUUID, m);
    return m;
  }

  // ---- Models -------------------------------------------------------------------------------

  chooseFiles(): void {
    this.fileInput.click();
  }

  // Several models at once end up framed together once they are all on the plate.
  openFiles(files: File[]): void {
    void Promise.all(files.map((f) => this.openFile(f))).then(() => {
      if (files.length > 1) this.frameModels(this.history.current.objects.map((o) => o.id));
    });
  }

  private async openFile(f: File): Promise<void> {
    const ext = f.name.split('.').pop()?.toLowerCase() ?? '';
    if (ext === PLATE_EXTENSION) await this.openPlateBytes(await f.arrayBuffer(), f.name);
    else if (MODEL_EXTENSIONS.includes(ext)) await this.openModel(f);
    else this.notices.error(new ApiError(`${f.name} is not a model file Stiltwork can open.`, 0, 'Open STL, OBJ or 3MF files, or a saved .stwplate plate.'));
  }

  private async openModel(file: File): Promise<void> {
    const id = newTaskId('parse');
    const ctrl = new AbortController();
    const t = this.tasks.start(`Opening ${file.name}`, () => {
      ctrl.abort();
      void cancelTask(id);
    });
    let uploaded = false;
    let finished = false;
    const poll = async () => {
      while (!finished) {
        await sleep(300);
        if (!uploaded || finished) continue;
        try {
          const p = await taskProgress(id);
          if (!finished) t.set(50 + Math.min(p, 100) * 0.45, 'reading the model');
        } catch {
          // Only the bar would lag.
        }
      }
    };
    void poll();
    try {
      t.set(0, 'uploading');
      const name = file.name.replace(/\.[^.]+$/, '');
      const rec = await parseModel(file, { UUID: '', UIStore: JSON.stringify({ name }) }, id, {
        signal: ctrl.signal,
        onProgress: (n, total) => {
          if (total) t.set((n / total) * 50, 'uploading');
          if (total && n >= total) uploaded = true;
        },
      });
      uploaded = true;
      // An STL without triangles is stored as an empty model: there is no mesh to fetch.
      if (rec.Health && rec.Health.Facets === 0) throw new ApiError(`${file.name} holds no triangles Stiltwork could read.`, 0, 'Check the file in your modelling program and export it again, preferably as binary STL.');
      t.set(95, 'loading the mesh');
      const raw = await meshOf(rec.UUID, `Opening ${file.name}`);
      const m = this.addMesh(rec.UUID, raw);
      if (m.packed.indices.length === 0) {
        this.meshes.delete(rec.UUID);
        throw new ApiError(`${file.name} holds no triangles Stiltwork could read.`, 0, 'Check the file in your modelling program and export it again, preferably as binary STL.');
      }
      void cacheMesh(rec.UUID, raw);
      if (rec.Health) this.healths.set(rec.UUID, rec.Health);
      this.place(rec.UUID, rec.UUID, name, m);
    } catch (e) {
      this.notices.error(e, `Opening ${file.name}`);
    } finally {
      finished = true;
      t.done();
    }
  }

  // New models stand on the plate, in the first free spot from the centre outwards.
  private place(uuid: string, meshUUID: string, name: string, m: LoadedMesh): void {
    const b = m.bounds;
    const pivot: Vec3 = [(b.min[0] + b.max[0]) / 2, (b.min[1] + b.max[1]) / 2, (b.min[2] + b.max[2]) / 2];
    const size: Vec3 = [b.max[0] - b.min[0], b.max[1] - b.min[1], b.max[2] - b.min[2]];
    const v = this.printer.volume;
    const inside = freeSpot(this.takenBounds(this.history.current), size[0], size[1], v);
    const spot = inside ?? this.freeSpot(size[0], size[1]);
    const transform = { ...identityTransform(), position: [spot[0], spot[1], size[2] / 2] as Vec3 };
    const o: PlateObject = { id: newTaskId('obj'), uuid, meshUUID, name, pivot, transform };
    this.commit(addObject(this.history.current, o));
    // The view takes in the plate with the new model, wherever it landed.
    this.frameModels(this.history.current.objects.map((x) => x.id));
    const largest = Math.max(...size);
    const tooLarge = size[0] > v.width || size[1] > v.depth || size[2] > v.height;
    if (largest < 1) this.notices.info(`${name} is only ${largest.toFixed(3)} mm across. If it was modelled in metres or inches, scale it up under Placement.`, 8000);
    else if (tooLarge) this.notices.info(`${name} is larger than the build volume of ${this.printer.title}. Press Scale to fit under Placement, or turn it.`, 8000);
    else if (!inside) this.notices.info(`The plate has no free room for ${name}; it is placed beside the plate, in orange. Arrange packs the plate tightly.`, 8000);
  }

  private takenBounds(state: PlateState): Bounds[] {
    return state.objects.map((o) => this.worldBounds(o.id)).filter((b): b is Bounds => !!b);
  }

  // Inside the build volume when there is room; otherwise clear of the others beside it, where
  // the model shows as outside.
  private freeSpot(w: number, d: number): [number, number] {
    const taken = this.takenBounds(this.history.current);
    const v = this.printer.volume;
    return freeSpot(taken, w, d, v) ?? freeSpot(taken, w, d, { ...v, width: v.width * 10 + w, depth: v.depth * 10 + d }) ?? [0, 0];
  }

  duplicateSelected(): void {
    const sel = selectedObjects(this.history.current);
    if (!sel.length) return;
    let state = this.history.current;
    const added: string[] = [];
    const taken = this.takenBounds(state);
    let crowded = 0;
    for (const o of sel) {
      const b = this.worldBounds(o.id);
      if (!b) continue;
      // The free spot nearest to the original, inside the build volume; on a full plate the copy
      // goes beside the original, outside, and the user is told.
      const w = b.max[0] - b.min[0], d = b.max[1] - b.min[1];
      const centre: [number, number] = [(b.min[0] + b.max[0]) / 2, (b.min[1] + b.max[1]) / 2];
      const spot = freeSpot(taken, w, d, this.printer.volume, centre);
      if (!spot) crowded++;
      const shift: [number, number] = spot ? [spot[0] - centre[0], spot[1] - centre[1]] : [w + 5, 0];
      const copy = duplicateOf(o, newTaskId('obj'), crypto.randomUUID(), shift);
      taken.push({ min: [b.min[0] + shift[0], b.min[1] + shift[1], b.min[2]], max: [b.max[0] + shift[0], b.max[1] + shift[1], b.max[2]] });
      state = addObject(state, copy);
      added.push(copy.id);
      // The store record points at the original's mesh, so server-side operations by id work.
      void storeObject({ UUID: copy.uuid, MeshUUID: copy.meshUUID, UIStore: JSON.stringify({ name: copy.name }) }).catch(() => undefined);
    }
    this.commit(selectIds(state, added));
    if (crowded) this.notices.info(`The plate has no free spot for ${crowded > 1 ? `${crowded} of the copies` : 'the copy'}; it is shown in orange beside the original. Arrange packs the plate tightly.`, 8000);
  }

  // Packs every model on the plate, in as many copies as the user asks, as tightly as the
  // packer can; the models move to their places and the whole change is one undo step.
  private arranging = false;
  async arrange(): Promise<void> {
    const plate = this.history.current;
    if (!plate.objects.length) {
      this.notices.info('Open a model first.');
      return;
    }
    if (this.arranging) return;
    const groups = arrangeGroups(plate.objects);
    const v = await ask('Arrange', groups.map((g, i) => ({ name: `copies${i}`, label: `Copies of ${g.objects[0].name}`, value: String(g.objects.length) })), 'Arrange',
      'The models are packed tightly on the plate, at least 5 mm apart. Copies share their model.');
    if (!v) return;
    const counts = groups.map((_, i) => Number(v[`copies${i}`]));
    if (counts.some((n) => !Number.isInteger(n) || n < 1 || n > 500)) {
      this.notices.error(new ApiError('Copies must be a whole number from 1 to 500.', 0, 'Enter how many copies of each model the plate should hold.'));
      return;
    }
    const id = newTaskId('tight');
    let finished = false;
    const t = this.tasks.start('Arranging', () => void cancelTask(id));
    this.arranging = true;
    void (async () => {
      while (!finished) {
        await sleep(300);
        try {
          const p = await taskProgress(id);
          if (!finished) t.set(Math.min(p, 100), 'packing');
        } catch {
          // Only the bar would lag.
        }
      }
    })();
    try {
      t.set(0, 'packing');
      const volume = this.printer.volume;
      const models = groups.map((g, i) => {
        const o = g.objects[0];
        const m = this.meshes.get(o.meshUUID)!;
        return { mesh: encodePacked(m.packed.indices, standingPositions(m.packed.positions, standingMatrix(o))), count: counts[i] };
      });
      const answer = await packTight(models, { width: volume.width, depth: volume.depth }, id);
      // The plate may have changed meanwhile; the layout belongs to the plate it was made for.
      if (this.history.current !== plate) throw new ApiError('The plate changed while it was being arranged.', 0, 'Arrange again.');
      const from = new Map<string, Transform>();
      let objects: PlateObject[] = plate.objects.filter((o) => !groups.some((g) => g.objects.includes(o)));
      groups.forEach((g, k) => {
        const first = g.objects[0];
        const positions = this.meshes.get(first.meshUUID)!.packed.positions;
        // Each new copy is named after the one before it: "head (2)", "head (3)", …
        let last = g.objects[g.objects.length - 1].name;
        for (let j = 0; j < counts[k]; j++) {
          const existing = g.objects[j];
          if (!existing) last = copyName(last);
          const o: PlateObject = existing ?? { ...first, id: newTaskId('obj'), uuid: crypto.randomUUID(), name: last };
          if (!existing) {
            // The store record points at the original's mesh: no second upload.
            void storeObject({ UUID: o.uuid, MeshUUID: o.meshUUID, UIStore: JSON.stringify({ name: o.name }) }).catch(() => undefined);
          }
          from.set(o.id, (existing ?? first).transform);
          const packed = placementFromPacked(o.transform, o.pivot, positions, answer.matrices[k][j]);
          // A supported model keeps its lift, so its supports (turned and moved with it) still meet it.
          objects.push({ ...o, transform: o.supports ? keepLift(o.transform, packed, o.pivot, positions) : packed });
        }
      });
      finished = true;
      t.done();
      await this.animateTo(objects, from);
      this.commit({ objects, selected: [] });
      if (answer.fit < answer.copies) {
        this.notices.info(`${answer.fit} of ${answer.copies} copies fit on the plate of ${this.printer.title} (the layout needs ${answer.width.toFixed(0)} × ${answer.depth.toFixed(0)} mm). The others are shown in orange; arrange fewer copies or choose a larger printer.`, 12_000);
      }
    } catch (e) {
      this.notices.error(e, 'Arranging');
    } finally {
      finished = true;
      this.arranging = false;
      t.done();
    }
  }

  // Moves the objects from their placements to the new ones in a short animation (previews
  // only; the caller commits the end state as one step).
  private animateTo(objects: PlateObject[], from: Map<string, Transform>): Promise<void> {
    const ms = 450;
    const start = performance.now();
    return new Promise((resolve) => {
      const frame = (now: number) => {
        const k = Math.min(1, (now - start) / ms);
        const ease = 1 - Math.pow(1 - k, 3);
        this.preview({ objects: objects.map((o) => ({ ...o, transform: between(from.get(o.id) ?? o.transform, o.transform, ease) })), selected: [] });
        if (k < 1) requestAnimationFrame(frame);
        else resolve();
      };
      requestAnimationFrame(frame);
    });
  }

  deleteSelected(): void {
    const ids = this.history.current.selected;
    if (ids.length) this.commit(removeObjects(this.history.current, ids));
  }

  // ---- Mesh operations on the server: repair, split, orientation ----------------------------

  private serverTask<T>(label: string, run: (taskId: string, signal: AbortSignal) => Promise<T>): Promise<T> {
    return serverTask(this.tasks, label, run);
  }

  // A mesh made on the server, stored and loaded like an opened model.
  async storeMesh(raw: ArrayBuffer): Promise<{ uuid: string; mesh: LoadedMesh }> {
    const rec = await storeObject({ UUID: '' }, raw);
    const mesh = this.addMesh(rec.UUID, raw);
    void cacheMesh(rec.UUID, raw);
    return { uuid: rec.UUID, mesh };
  }

  private async meshOperation(what: string, each: (o: PlateObject, state: PlateState) => Promise<PlateState>): Promise<void> {
    if (this.meshOpRunning) {
      this.notices.info('Another model operation is still running.');
      return;
    }
    const targets = selectedObjects(this.history.current);
    if (!targets.length) {
      this.notices.info('Select a model first.');
      return;
    }
    this.meshOpRunning = true;
    try {
      let state = this.history.current;
      for (const o of targets) state = await each(o, state);
      this.commit(state);
    } catch (e) {
      this.notices.error(e, what);
    } finally {
      this.meshOpRunning = false;
    }
  }

  repairSelected(holeEdges = 0): void {
    void this.meshOperation('Repairing', async (o, state) => {
      const m = this.meshes.get(o.meshUUID);
      if (!m) return state;
      const { raw, report } = await this.serverTask(`Repairing ${o.name}`, (id, signal) => repairMesh(m.raw, { taskId: id, signal, holeEdges }));
      if (report.kept) {
        // The repaired mesh was worse than the model: the model stays as it is.
        this.notices.warn(`${o.name}: ${report.message || 'repair would make the model worse; it is kept as it was'}.`);
        return state;
      }
      const stored = await this.storeMesh(raw);
      this.repairedMeshes.add(stored.uuid);
      await this.ensureHealth(stored.uuid);
      const left = this.healths.get(stored.uuid);
      const filled = report.HolesFilled ?? 0;
      this.notices.info(left?.OK ? `${o.name} is repaired${filled ? ` (${filled} hole${filled > 1 ? 's' : ''} closed)` : ''}.` : `${o.name} is repaired as far as possible; still: ${left ? healthProblems(left).join(', ') : 'unknown'}.`, 6000);
      return replaceMesh(state, o.id, stored.uuid, o.pivot);
    });
  }

  splitSelected(): void {
    void this.meshOperation('Splitting', async (o, state) => {
      const m = this.meshes.get(o.meshUUID);
      if (!m) return state;
      const pieces = await this.serverTask(`Splitting ${o.name}`, (id, signal) => splitMesh(m.raw, { taskId: id, signal }));
      if (!pieces.length) {
        this.notices.info(`${o.name} is one piece; there is nothing to split.`);
        return state;
      }
      const objects: PlateObject[] = [];
      for (const [i, raw] of pieces.entries()) {
        const stored = await this.storeMesh(raw);
        // Pieces keep the model's pivot and placement, so each stays where it was.
        objects.push({ ...o, id: newTaskId('obj'), uuid: stored.uuid, meshUUID: stored.uuid, name: `${o.name} part ${i + 1}` });
      }
      this.notices.info(`${o.name} is split into ${objects.length} parts.`);
      return replaceByPieces(state, o.id, objects);
    });
  }

  orientSelected(): void {
    void this.meshOperation('Orienting', (o, state) => this.orientObject(o, state));
  }

  async orientObject(o: PlateObject, state: PlateState, threshold?: number, suppdiam?: number): Promise<PlateState> {
    // Only orientations that fit the printer compete; the mesh is turned at its own size.
    const v = this.printer.volume, k = Math.max(...o.transform.scale.map(Math.abs)) || 1;
    const volume = { width: v.width / k, depth: v.depth / k, height: v.height / k };
    const { raw, fits } = await this.serverTask(`Orienting ${o.name}`, (id, signal) => orientStored(o.meshUUID, { taskId: id, signal, threshold, suppdiam, volume }));
    if (fits === false) this.notices.warn(`No orientation of ${o.name} fits the build volume of ${this.printer.title}; it is turned to need the least support. Scale it down to print it.`);
    const stored = await this.storeMesh(raw);
    // Turning changes no facet: what repair could not mend stays beyond repair.
    if (this.repairedMeshes.has(o.meshUUID)) this.repairedMeshes.add(stored.uuid);
    this.orientedMeshes.add(stored.uuid);
    const b = stored.mesh.bounds;
    const pivot: Vec3 = [(b.min[0] + b.max[0]) / 2, (b.min[1] + b.max[1]) / 2, (b.min[2] + b.max[2]) / 2];
    // The turned mesh carries the rotation; the model keeps its spot and size and lands on the plate.
    const t: Transform = { ...o.transform, rotation: [0, 0, 0] };
    return replaceMesh(state, o.id, stored.uuid, pivot, layOnPlate(t, pivot, stored.mesh.packed.positions));
  }

  layOnPlateSelected(): void {
    let state = this.history.current;
    for (const o of selectedObjects(state)) {
      const m = this.meshes.get(o.meshUUID);
      if (m) state = updateTransform(state, o.id, layOnPlate(o.transform, o.pivot, m.packed.positions));
    }
    if (state !== this.history.current) this.commit(state);
  }

  // The selected models as large as the printer takes them (proportions kept), standing on the
  // plate in its middle; one undo step.
  scaleToFitSelected(): void {
    let state = this.history.current;
    const sel = selectedObjects(state);
    if (!sel.length) {
      this.notices.info('Select a model first.');
      return;
    }
    const v = this.printer.volume;
    const said: string[] = [];
    for (const o of sel) {
      const b = this.worldBounds(o.id);
      const m = this.meshes.get(o.meshUUID);
      if (!b || !m) continue;
      const f = fitFactor([b.max[0] - b.min[0], b.max[1] - b.min[1], b.max[2] - b.min[2]], v);
      let t: Transform = { ...o.transform, scale: o.transform.scale.map((k) => k * f) as Vec3 };
      t = layOnPlate(t, o.pivot, m.packed.positions);
      const nb = this.worldBounds(o.id, t);
      if (nb) t = { ...t, position: [t.position[0] - (nb.min[0] + nb.max[0]) / 2, t.position[1] - (nb.min[1] + nb.max[1]) / 2, t.position[2]] };
      state = updateTransform(state, o.id, t);
      said.push(`${o.name} to ${Math.round(Math.abs(t.scale[0]) * 100)} %`);
    }
    if (!said.length) return;
    this.commit(state);
    this.frameModels(sel.map((o) => o.id));
    this.notices.info(`Scaled to fit ${this.printer.title}: ${said.join(', ')}.`, 6000);
  }

  centerSelected(): void {
    let state = this.history.current;
    const sel = selectedObjects(state);
    const boxes = sel.map((o) => this.worldBounds(o.id)).filter((b): b is Bounds => !!b);
    if (!boxes.length) return;
    const cx = (Math.min(...boxes.map((b) => b.min[0])) + Math.max(...boxes.map((b) => b.max[0]))) / 2;
    const cy = (Math.min(...boxes.map((b) => b.min[1])) + Math.max(...boxes.map((b) => b.max[1]))) / 2;
    for (const o of sel) {
      const p = o.transform.position;
      state = updateTransform(state, o.id, { ...o.transform, position: [p[0] - cx, p[1] - cy, p[2]] });
    }
    this.commit(state);
  }

  // ---- Plate files --------------------------------------------------------------------------

  // The plate file is a download: the browser's own save dialog (or its downloads folder)
  // decides where it goes.
  private savePlate(): void {
    const plate = this.history.current;
    if (!plate.objects.length) {
      this.notices.info('The plate is empty; there is nothing to save.');
      return;
    }
    try {
      const meshIds = [...new Set(plate.objects.map((o) => o.meshUUID))];
      const objects: PlateFileObject[] = plate.objects.map((o) => ({
        name: o.name, pivot: o.pivot, transform: o.transform, mesh: meshIds.indexOf(o.meshUUID),
        // Supports name the mesh by its place in the file; it gets a new id when opened.
        ...(o.supports ? { supports: { ...o.supports, meshUUID: String(meshIds.indexOf(o.supports.meshUUID)) } } : {}),
        ...(o.hollow ? { hollow: o.hollow } : {}),
        ...(this.repairedMeshes.has(o.meshUUID) || this.orientedMeshes.has(o.meshUUID) ? { steps: { repaired: this.repairedMeshes.has(o.meshUUID), oriented: this.orientedMeshes.has(o.meshUUID) } } : {}),
      }));
      const printer = this.printer;
      const bytes = encodePlateFile(objects, meshIds.map((u) => this.meshes.get(u)!.raw), { printer: { key: printer.key, title: printer.title }, resin: this.profile });
      const name = `${safeName(plateTitle(plate.objects))}.${PLATE_EXTENSION}`;
      saveBlob(new Blob([bytes], { type: 'application/octet-stream' }), name);
      this.notices.info(`Saved ${name} (${formatBytes(bytes.byteLength)}) to your downloads, with the printer and the resin.`);
    } catch (e) {
      this.notices.error(e, 'Saving the plate');
    }
  }

  private openPlateDialog(): void {
    this.plateInput.click();
  }

  // A plate file takes the place of the plate in one step that Undo takes back; its printer
  // and resin become the chosen ones.
  private async openPlateBytes(bytes: ArrayBuffer, name: string): Promise<void> {
    const t = this.tasks.start(`Opening ${name}`);
    t.set(null);
    try {
      const file = decodePlateFile(bytes);
      // Each mesh is stored again so the server knows it; the new ids replace the saved ones.
      const ids = await Promise.all(file.meshes.map(async (m) => {
        const raw = encodePacked(m.indices, m.positions);
        const rec = await storeObject({ UUID: '' }, raw);
        this.addMesh(rec.UUID, raw);
        void cacheMesh(rec.UUID, raw);
        return rec.UUID;
      }));
      const objects: PlateObject[] = file.objects.map((o) => {
        const supports = o.supports ? parseModelSupports(o.supports) : null;
        const planned = supports ? ids[Number(supports.meshUUID)] : undefined;
        const hollow = o.hollow ? parseHollow(o.hollow) : null;
        const steps = parseSteps(o.steps);
        return {
          id: newTaskId('obj'), uuid: ids[o.mesh], meshUUID: ids[o.mesh], name: String(o.name || 'Model'), pivot: o.pivot, transform: o.transform,
          ...(supports && planned ? { supports: { ...supports, meshUUID: planned } } : {}),
          ...(hollow ? { hollow } : {}),
          ...(steps ? { steps } : {}),
        };
      });
      this.adoptSteps(objects);
      const notes: string[] = [];
      let settings = this.settings;
      if (file.printer && file.printer.key !== settings.printer) {
        if (this.knowsPrinter(file.printer.key)) settings = { ...settings, printer: file.printer.key };
        else notes.push(`Its printer, ${file.printer.title}, is not known here; the plate stays on ${this.printer.title}.`);
      }
      if (file.resin) settings = adoptResin(settings, file.resin);
      if (settings !== this.settings) this.updateSettings(settings);
      this.commit({ objects, selected: [] });
      this.frameModels(objects.map((o) => o.id));
      this.notices.info([`Opened ${name}: ${objects.length} model${objects.length === 1 ? '' : 's'} on ${this.printer.title} with ${this.profile.Title}. Undo brings back the plate before.`, ...notes].join(' '), 8000);
    } catch (e) {
      this.notices.error(e, `Opening ${name}`);
    } finally {
      t.done();
    }
  }

  private knowsPrinter(key: string): boolean {
    if (key.startsWith('preset:')) return this.catalogue.some((m) => `preset:${m.name}` === key);
    return this.printers.some((p) => `network:${p.UUID}` === key && !!p.Config);
  }

  // ---- Slicing ------------------------------------------------------------------------------

  // Everything the sliced result depends on; a change makes the result stale.
  private signature(): string {
    const p = this.history.current;
    return JSON.stringify([p.objects.map((o) => [o.meshUUID, o.transform, o.supports && !this.supportWork.isStale(o) ? o.supports.key : '']), this.printer.key, this.printer.config, this.profile]);
  }

  startSlice(): void {
    void this.runSlice();
  }

  private async runSlice(): Promise<void> {
    if (this.slicing) return;
    const plate = this.history.current;
    if (!plate.objects.length) {
      this.notices.info('Open a model first.');
      return;
    }
    const outside = this.outsideIds();
    if (outside.size) {
      this.notices.error(new ApiError(`${outside.size} model${outside.size > 1 ? 's are' : ' is'} outside the build volume.`, 0, 'Move or scale the models shown in orange until they fit, or choose a printer with a larger build volume.'));
      return;
    }
    const left = plate.objects.filter((o) => this.supportWork.isStale(o));
    if (left.length) this.notices.warn(`The supports of ${left.map((o) => o.name).join(', ')} no longer meet the model and are left out; regenerate them to print with supports.`);
    const risky = plate.objects.filter((o) => this.healths.get(o.meshUUID)?.SliceRisk);
    if (risky.length) {
      const names = risky.map((o) => o.name).join(', ');
      this.notices.warn(`${names} ${risky.length > 1 ? 'have' : 'has'} open edges or inside-out parts: some layers may come out with gaps. Select ${risky.length > 1 ? 'them' : 'it'} and press Repair for a clean print.`);
    }
    const printer = this.printer;
    let profile = this.profile;
    if (profile.HostUUID && `network:${profile.HostUUID}` === printer.key) profile = normalizeProfile({ ...profile, ProfileID: profile.HostProfileID }, profile.ProfileID);
    const signature = this.signature();
    const id = newTaskId('slice');
    let cancelled = false;
    this.slicing = true;
    this.render();
    const stop = new AbortController();
    const t = this.tasks.start('Slicing', () => {
      cancelled = true;
      stop.abort();
      void cancelTask(id);
    });
    t.set(0, 'preparing the plate');
    try {
      // The plate that is sliced: the models, and the supports that still meet them.
      const parts = plate.objects.map((o) => ({ mesh: this.meshes.get(o.meshUUID)!.packed, matrix: composeMatrix(o.transform, o.pivot).toArray() }));
      t.set(0, 'building the supports');
      parts.push(...await this.supportWork.sliceParts(plate, stop.signal, (share) => t.set(2 * share, `building the supports ${Math.round(share * 100)} %`)));
      const merged = await mergeInWorker(parts);
      const zMin = lowestZ(decodePacked(merged).positions);
      if (cancelled) throw new ApiError('Slicing was cancelled.', 0, '', true);
      t.set(2, 'starting');
      const started = await slicePlate(merged, profile, printer.config, printer.host, id);
      const layerCount = Number(started.layerCount) || 0;
      if (!started.path || layerCount < 1) throw new ApiError('Slicing gave no layers.', 0, 'Check that the models are not flat and that the layer height is set, then slice again.');
      const heights = await followSlice(id, layerCount, t, () => cancelled);
      if (cancelled) {
        await cancelTask(id);
        throw new ApiError('Slicing was cancelled.', 0, '', true);
      }
      const xy = Number(printer.config.XYRes) / 1000;
      const y = (Number(printer.config.YRes) || Number(printer.config.XYRes)) / 1000;
      const [record, checks] = await Promise.all([plateRecord(started.path), layerChecks(started.path, layerCount)]);
      const faults = record.faults.filter((f) => f.layer >= 1 && f.layer <= layerCount);
      const faulty = faults.map((f) => f.layer);
      if (faulty.length) this.notices.info(`${faulty.length.toLocaleString()} layer${faulty.length > 1 ? 's have' : ' has'} outlines that do not close (the model has holes), first on layer ${faulty[0]}. They are marked in the layer viewer; repairing the model gives cleaner layers.`, 10_000);
      this.slice = {
        path: started.path,
        layerCount,
        thickness: Number(profile.Depth),
        heights,
        pixelArea: xy * y,
        pixelAspect: xy > 0 && y > 0 ? y / xy : 1,
        printer,
        profile,
        signature,
        // The print time the print files state, from the server's one formula.
        estimate: record.estimate && record.estimate.printSeconds > 0 ? formatDuration(record.estimate.printSeconds) : '',
        volumeMl: record.estimate?.volumeMl ?? 0,
        cost: record.estimate?.cost ?? 0,
        faulty,
        faults,
        checks,
        zMin,
        name: safeName(plateTitle(plate.objects)),
      };
      this.layersShown = true;
      this.render();
      requestAnimationFrame(() => this.slicePanel.el.scrollIntoView({ block: 'end', behavior: 'smooth' }));
    } catch (e) {
      this.notices.error(e, 'Slicing');
    } finally {
      this.slicing = false;
      t.done();
      this.render();
    }
  }

  // "Support this" in the layer viewer: a support point where the island starts, and the
  // supports planned again; back to the models to see them.
  private async supportIsland(island: IslandStart, layer: number): Promise<void> {
    const s = this.slice;
    if (!s) return;
    // The island's underside lies within its first layer: between the layer below's height and its own.
    const z = s.zMin + (layerHeight(Math.max(layer - 1, 0), s.thickness, s.heights) + layerHeight(layer, s.thickness, s.heights)) / 2;
    this.showLayers(false);
    await this.supportWork.supportIsland(island.x, island.y, z, this.supportsPanel.current);
  }

  // ---- Keys, drop, theme ------------------------------------------------------------------

  private installShortcuts(): void {
    window.addEventListener('keydown', (e) => {
      if (document.querySelector('dialog[open]')) return;
      const target = e.target as HTMLElement;
      // The layer slider takes arrows itself, but the viewer's other keys (Esc, V, N) still work.
      const slider = target.matches('input[type=range]');
      const typing = (!slider && target.matches('input, textarea, select')) || target.isContentEditable;
      const mod = e.ctrlKey || e.metaKey;
      const k = e.key.toLowerCase();
      if (mod && k === 'z' && !typing) return done(e, () => (e.shiftKey ? this.redo() : this.undo()));
      if (mod && k === 'y' && !typing) return done(e, () => this.redo());
      if (mod && k === 'o') return done(e, () => (e.shiftKey ? this.openPlateDialog() : this.chooseFiles()));
      if (mod && k === 's') return done(e, () => this.savePlate());
      if (mod && e.key === 'Enter') return done(e, () => this.startSlice());
      if (typing) return;
      if (slider && !this.layersShown) return;
      if (this.layersShown) {
        if (k === 'escape' || k === 'v') return done(e, () => this.showLayers(false));
        if (slider && k !== 'n') return;
        if (!mod && this.layers.handleKey(e)) return e.preventDefault();
        return;
      }
      if (mod && k === 'd') return done(e, () => this.duplicateSelected());
      if (mod && k === 'a') return done(e, () => this.select(this.plate.objects.map((o) => o.id)));
      if (mod) return;
      const actions: Record<string, () => void> = {
        delete: () => this.deleteSelected(),
        backspace: () => this.deleteSelected(),
        escape: () => {
          // Esc first leaves a mode that takes clicks, then the selection.
          if (this.supportWork.editing) this.supportWork.setEditing(null);
          else if (!this.hollowPanel.stopPlacing()) this.select([]);
        },
        w: () => this.setGizmo('translate'),
        e: () => this.setGizmo('rotate'),
        r: () => this.setGizmo('scale'),
        l: () => this.layOnPlateSelected(),
        a: () => void this.arrange(),
        c: () => this.centerSelected(),
        f: () => this.viewport.frame(this.plate.selected.length ? this.plate.selected : this.plate.objects.map((o) => o.id)),
        v: () => this.showLayers(true),
        '1': () => this.viewport.showView('iso'),
        '2': () => this.viewport.showView('top'),
        '3': () => this.viewport.showView('front'),
        '4': () => this.viewport.showView('right'),
        '5': () => this.viewport.showView('left'),
        '?': () => this.showShortcuts(),
      };
      const a = actions[k];
      if (a) done(e, a);
    });
    window.addEventListener('keydown', (e) => {
      if (e.key === 'Shift') this.viewport.setSnap(true);
    });
    window.addEventListener('keyup', (e) => {
      if (e.key === 'Shift') this.viewport.setSnap(false);
    });
  }

  private showShortcuts(): void {
    const rows: [string, string][] = [
      ['Ctrl+O', 'Open models or a plate file'], ['Ctrl+S / Ctrl+Shift+O', 'Save / open a plate file'],
      ['Ctrl+Z / Ctrl+Shift+Z', 'Undo / redo'], ['Ctrl+D', 'Duplicate'], ['Del', 'Delete'], ['Ctrl+A / Esc', 'Select all / none'],
      ['W / E / R', 'Move / rotate / scale with the gizmo'], ['Shift while dragging', 'Snap to 1 mm, 15°, 10%'],
      ['L', 'Lay on plate'], ['A', 'Arrange: pack the models tightly'], ['C', 'Center on the plate'], ['F', 'Frame the models'], ['1 – 5', '3D, top, front, right, left view'],
      ['Ctrl+Enter', 'Slice'], ['V', 'Layers / models'], ['↑ ↓ PgUp PgDn Home End', 'Step through layers'], ['N', 'Next layer with an island in mid-air'],
      ['0 / 1 / + / −', 'Fit, 1:1, zoom the layer image'],
    ];
    showInfo('Keyboard shortcuts', h('dl', { class: 'shortcuts' }, ...rows.flatMap(([k, v]) => [h('dt', {}, h('kbd', {}, k)), h('dd', {}, v)])));
  }

  private applyTheme(): void {
    const t = this.settings.theme;
    const dark = t === 'dark' || (t === 'system' && window.matchMedia('(prefers-color-scheme: dark)').matches);
    document.documentElement.dataset.theme = dark ? 'dark' : 'light';
    if (this.viewport) {
      this.viewport.setColours(this.colours());
      this.supportWork.layer.setColour(this.colours().support);
    }
  }

  private toggleTheme(): void {
    this.updateSettings({ theme: document.documentElement.dataset.theme === 'dark' ? 'light' : 'dark' });
  }
}

function done(e: KeyboardEvent, fn: () => void): void {
  e.preventDefault();
  fn();
}

// What a plate is called in file names: its first model, and how many more there are.
function plateTitle(objects: PlateObject[]): string {
  const first = objects[0]?.name ?? 'plate';
  return objects.length > 1 ? `${first} and ${objects.length - 1} more` : first;
}

function safeName(s: string): string {
  return s.replace(/[\\/:*?"<>|]+/g, '_').slice(0, 80) || 'plate';
}

function lowestZ(positions: Float32Array): number {
  let z = Infinity;
  for (let i = 2; i < positions.length; i += 3) if (positions[i] < z) z = positions[i];
  return Number.isFinite(z) ? z : 0;
}
