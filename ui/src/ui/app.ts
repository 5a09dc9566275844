import type { MeshHealth, NetworkPrinter } from '../api/routes';
import { PlateDocument } from '../app/document';
import { PlateKeeper } from '../app/keeper';
import { ModelWork } from '../app/models';
import { Placement } from '../app/placement';
import { PlateFiles } from '../app/plate-files';
import { EditorService } from '../app/service';
import { Slicing } from '../app/slicing';
import { EditorStore, type LoadedMesh, type MeshRecipe, type PrinterChoice, type SliceResult, type Topic } from '../app/store';
import { machineCatalogue, printerList, supportSchema } from '../api/routes';
import { adoptSchema, parseSchema } from '../state/supports';
import type { Bounds } from '../mesh/packed';
import type { CatalogueMachine } from '../state/machines';
import type { Pocket } from '../state/cups';
import { selectedObjects, updateTransform, type PlateObject, type PlateState } from '../state/plate';
import type { ResinProfile } from '../state/resin';
import type { Settings } from '../state/settings';
import { keepLift, type Transform } from '../state/transform';
import { Viewport, type GizmoMode, type StandardView } from '../view/viewport';
import { edgesOf } from '../workers/mesh-client';
import { button, h, icon } from './dom';
import type { Editor } from './editor';
import { Notices, Tasks } from './feedback';
import { FlowPanel } from './flow-panel';
import { HollowPanel } from './hollow-panel';
import { installDrop } from './drop';
import { LayerViewer } from './layer-viewer';
import { ModelsPanel } from './models-panel';
import { PrinterPanel, ResinPanel } from './printer-panel';
import { installShortcuts, showShortcutList, type ShortcutTarget } from './shortcuts';
import { SlicePanel } from './slice-panel';
import { SupportWork } from './support-work';
import { SupportsPanel } from './supports-panel';

// The editor page: one custom element that lays out the panels around the 3D view and the layer
// viewer. The state is the store's, server calls are the service's, and what a command does is
// in app/; the panels show the parts of the store they subscribe to, and this shell keeps the
// view, the status line and the tabs in step with it.
export class StiltworkApp extends HTMLElement implements Editor {
  readonly notices = new Notices();
  readonly tasks = new Tasks();
  private readonly store = new EditorStore();
  private readonly service = new EditorService(this.store, this.tasks, this.notices);
  private readonly doc = new PlateDocument(this.store);
  private readonly keeper = new PlateKeeper(this.notices, () => this.store.committed);
  private readonly placement = new Placement(this.store, this.service, this.doc, this.notices, (ids) => this.frameModels(ids));
  private readonly files = new PlateFiles(this.store, this.service, this.notices, this.keeper, (ids) => this.frameModels(ids));
  private readonly models = new ModelWork(this.store, this.service, this.doc, this.notices, this.placement, (b, n) => this.files.open(b, n));
  private slicing_!: Slicing;
  private viewport!: Viewport;
  private supportWork!: SupportWork;
  private supportsPanel!: SupportsPanel;
  private hollowPanel!: HollowPanel;
  private slicePanel!: SlicePanel;
  private layers!: LayerViewer;
  private viewEl!: HTMLElement;
  private layerEl!: HTMLElement;
  private undoBtn!: HTMLButtonElement;
  private redoBtn!: HTMLButtonElement;
  private readonly modeButtons = new Map<GizmoMode, HTMLButtonElement>();
  private readonly tabs = new Map<'prepare' | 'layers', HTMLButtonElement>();
  private readonly status = h('div', { class: 'status' });
  private readonly fileInput = h('input', { type: 'file', multiple: true, accept: '.stl,.obj,.3mf,.stwplate', hidden: true });
  private readonly plateInput = h('input', { type: 'file', accept: '.stwplate', hidden: true, class: 'plate-input' });
  private readonly edgesPending = new Set<string>();
  private layersShown = false;

  connectedCallback(): void {
    if (this.viewport) return;
    this.applyTheme();
    this.build();
    this.store.onHistoryStep(() => this.keeper.persist());
    installShortcuts(this.shortcutTarget());
    installDrop(this, (files) => this.openFiles(files));
    this.store.notify();
    void this.start();
  }

  // ---- The editor as the panels see it ------------------------------------------------------------

  get plate(): PlateState {
    return this.store.plate;
  }
  get settings(): Settings {
    return this.store.settings;
  }
  get catalogue(): CatalogueMachine[] {
    return this.store.catalogue;
  }
  get printers(): NetworkPrinter[] {
    return this.store.printers;
  }
  get printer(): PrinterChoice {
    return this.store.printer;
  }
  get profile(): ResinProfile {
    return this.store.profile;
  }
  get slice(): SliceResult | null {
    return this.store.slice;
  }
  get sliceStale(): boolean {
    return this.store.sliceStale;
  }
  get slicing(): boolean {
    return this.store.slicing;
  }

  mesh(meshUUID: string): LoadedMesh | undefined {
    return this.store.mesh(meshUUID);
  }
  health(meshUUID: string): MeshHealth | undefined {
    return this.store.health(meshUUID);
  }
  healthOf(meshUUID: string): Promise<MeshHealth | undefined> {
    return this.service.healthOf(meshUUID);
  }
  repaired(meshUUID: string): boolean {
    return this.store.repaired(meshUUID);
  }
  oriented(meshUUID: string): boolean {
    return this.store.oriented(meshUUID);
  }
  outsideIds(): Set<string> {
    return this.store.outsideIds();
  }
  overlapIds(): Set<string> {
    return this.store.overlapIds();
  }
  worldBounds(id: string, t?: Transform): Bounds | null {
    return this.store.worldBounds(id, t);
  }

  on(topics: readonly Topic[], fn: () => void): void {
    this.store.on(topics, fn);
  }
  render(): void {
    this.store.notify('work');
  }
  commit(next: PlateState, mergeKey: string | null = null): void {
    this.store.commit(next, mergeKey);
  }
  preview(next: PlateState): void {
    this.store.preview(next);
  }
  select(ids: string[]): void {
    this.store.select(ids);
  }
  undo(): void {
    this.store.undo();
  }
  redo(): void {
    this.store.redo();
  }

  chooseFiles(): void {
    this.fileInput.click();
  }
  // Several models at once end up framed together once they are all on the plate.
  openFiles(files: File[]): void {
    void Promise.all(files.map((f) => this.models.openFile(f))).then(() => {
      if (files.length > 1) this.frameModels(this.store.committed.objects.map((o) => o.id));
    });
  }
  duplicateSelected(): void {
    this.placement.duplicateSelected();
  }
  deleteSelected(): void {
    this.placement.deleteSelected();
  }
  layOnPlateSelected(): void {
    this.placement.layOnPlateSelected();
  }
  centerSelected(): void {
    this.placement.centerSelected();
  }
  scaleToFitSelected(): void {
    this.placement.scaleToFitSelected();
  }
  repairSelected(holeEdges = 0): void {
    this.models.repairSelected(holeEdges);
  }
  splitSelected(): void {
    this.models.splitSelected();
  }
  orientSelected(): void {
    this.models.orientSelected();
  }
  orientObject(o: PlateObject, state: PlateState, threshold?: number, suppdiam?: number): Promise<PlateState> {
    return this.models.orientObject(o, state, threshold, suppdiam);
  }
  recipe(meshUUID: string): MeshRecipe {
    return this.store.recipe(meshUUID);
  }
  deriveMesh(label: string, o: PlateObject, recipe: MeshRecipe, step: 'hollow' | 'drill'): Promise<{ uuid: string; mesh: LoadedMesh }> {
    return this.service.derive(label, this.doc, this.store.committed, o, recipe, step, 'hollow');
  }
  cupsOf(label: string, o: PlateObject): Promise<Pocket[]> {
    return this.service.cupsInDocument(label, this.doc, this.store.committed, o);
  }
  storeMesh(raw: ArrayBuffer): Promise<{ uuid: string; mesh: LoadedMesh }> {
    return this.service.storeMesh(raw);
  }

  updateSettings(change: Partial<Settings>): void {
    this.store.updateSettings(change);
    if (change.theme) this.applyTheme();
    if (change.printer) this.viewport.setVolume(this.printer.volume);
  }
  refreshPrinters(): Promise<void> {
    return this.service.refreshPrinters();
  }
  async refreshCatalogue(): Promise<void> {
    await this.service.refreshCatalogue();
    this.viewport.setVolume(this.printer.volume);
  }
  startSlice(): void {
    void this.slicing_.run();
  }

  showLayers(show: boolean, layer?: number): void {
    if (show && !this.slice) {
      this.notices.info('Slice the plate first; its layers show here.');
      return;
    }
    this.layersShown = show;
    this.store.notify('work');
    if (show && layer) {
      this.layers.setSlice(this.slice);
      this.layers.go(layer);
    }
    if (show) this.layers.el.querySelector<HTMLElement>('.layer-stage')?.focus();
  }

  // ---- Layout ---------------------------------------------------------------------------------

  private build(): void {
    const top = this.topBar();

    const models = new ModelsPanel(this);
    const printerPanel = new PrinterPanel(this);
    const resinPanel = new ResinPanel(this);
    this.slicePanel = new SlicePanel(this);
    this.layers = new LayerViewer(
      () => this.showLayers(false),
      (island, layer) => {
        this.showLayers(false);
        void this.slicing_.supportIsland(island, layer, this.supportsPanel.current);
      },
    );

    this.viewEl = h('div', { class: 'viewport' });
    this.viewport = new Viewport(
      this.viewEl,
      {
        onPick: (id, additive) => {
          const sel = this.plate.selected;
          if (!id) this.select([]);
          else if (additive) this.select(sel.includes(id) ? sel.filter((x) => x !== id) : [...sel, id]);
          else this.select([id]);
        },
        onDragChange: (id, t) => this.preview(updateTransform(this.store.committed, id, t)),
        onDragEnd: (id, t) => {
          const o = this.store.committed.objects.find((x) => x.id === id);
          const m = o && this.store.mesh(o.meshUUID);
          const placed = m && this.viewport.gizmoMode !== 'translate' ? keepLift(o.transform, t, o.pivot, m.packed.positions) : t;
          this.commit(updateTransform(this.store.committed, id, placed));
        },
      },
      this.colours(),
    );
    this.store.triangleBudget = this.viewport.triangleBudget;
    this.viewport.setVolume(this.printer.volume);
    this.supportWork = new SupportWork(this, this.doc, this.viewport, () => this.render(), this.colours().support);
    this.store.supportBounds = (o) => this.supportWork.bounds(o);
    this.store.supportsStale = (o) => this.supportWork.isStale(o);
    // The view is synced before the panels below hear of a change: they may ask what it draws.
    this.store.on(['plate', 'meshes', 'settings', 'work'], () => this.syncView());
    this.slicing_ = new Slicing(this.store, this.service, this.notices, this.supportWork, this.doc, () => {
      this.layersShown = true;
      this.store.notify('work');
      requestAnimationFrame(() => this.slicePanel.el.scrollIntoView({ block: 'end', behavior: 'smooth' }));
    });
    this.supportsPanel = new SupportsPanel(this, this.supportWork);
    this.hollowPanel = new HollowPanel(this, this.viewport, this.supportWork);
    const flowPanel = new FlowPanel(this, this.supportWork, (sel) => this.querySelector<HTMLElement>(sel));
    flowPanel.addStep('Hollow and holes', () => this.hollowPanel.step());
    const overlay = this.viewTools();
    const dropHint = h('div', { class: 'drop-hint' }, icon('open'), h('p', {}, 'Drop models to open them'));
    const center = h(
      'main',
      { class: 'center' },
      h('div', { class: 'stage' }, this.viewEl, overlay, this.status, dropHint),
      (this.layerEl = h('div', { class: 'layers-wrap', hidden: true }, this.layers.el)),
      this.tasks.el,
    );
    const left = h('aside', { class: 'side left' }, flowPanel.el, models.el, this.hollowPanel.el, this.supportsPanel.el);
    const right = h('aside', { class: 'side right' }, printerPanel.el, resinPanel.el, this.slicePanel.el);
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
      if (f) void f.arrayBuffer().then((b) => this.files.open(b, f.name));
    });
    this.subscribe();
  }

  // The bar above everything: files, undo and redo, the tabs, the theme and the shortcuts.
  private topBar(): HTMLElement {
    this.undoBtn = button('Undo', () => this.undo(), { icon: 'undo', iconOnly: true, cls: 'ghost', title: 'Undo (Ctrl+Z)' });
    this.redoBtn = button('Redo', () => this.redo(), { icon: 'redo', iconOnly: true, cls: 'ghost', title: 'Redo (Ctrl+Shift+Z)' });
    const tab = (key: 'prepare' | 'layers', label: string, ic: string) => {
      const b = button(label, () => this.showLayers(key === 'layers'), { icon: ic, cls: 'tab', title: `${label} (V)` });
      b.setAttribute('role', 'tab');
      this.tabs.set(key, b);
      return b;
    };
    return h(
      'header',
      { class: 'topbar' },
      h('div', { class: 'brand' }, h('span', { class: 'logo', 'aria-hidden': 'true' }), 'Stiltwork'),
      h(
        'div',
        { class: 'row tight' },
        button('Open', () => this.chooseFiles(), { icon: 'open', cls: 'ghost', title: 'Open models or a plate file (Ctrl+O)' }),
        button('Save plate', () => this.files.save(), {
          icon: 'save',
          cls: 'ghost',
          title: 'Download the plate with its models, printer and resin as a .stwplate file (Ctrl+S)',
        }),
        button('Open plate', () => this.plateInput.click(), {
          icon: 'load',
          cls: 'ghost',
          title: 'Open a saved .stwplate file in place of this plate (Ctrl+Shift+O)',
        }),
        h('span', { class: 'sep' }),
        this.undoBtn,
        this.redoBtn,
      ),
      h('nav', { class: 'tabs', role: 'tablist' }, tab('prepare', 'Models', 'cube'), tab('layers', 'Layers', 'layers')),
      h(
        'div',
        { class: 'row tight end' },
        button('Theme', () => this.toggleTheme(), { icon: 'moon', iconOnly: true, cls: 'ghost', title: 'Dark or light theme' }),
        button('Keyboard shortcuts', () => this.shortcutTarget().showShortcuts(), {
          icon: 'help',
          iconOnly: true,
          cls: 'ghost',
          title: 'Keyboard shortcuts (?)',
        }),
      ),
    );
  }

  // The tools over the 3D view: the gizmo's modes, lay flat, arrange, frame, the standard views.
  private viewTools(): HTMLElement {
    const modeBtn = (mode: GizmoMode, label: string, ic: string, key: string) => {
      const b = button(label, () => this.setGizmo(mode), { icon: ic, iconOnly: true, cls: 'ghost', title: `${label} (${key})` });
      this.modeButtons.set(mode, b);
      return b;
    };
    const viewBtn = (v: StandardView, label: string, key: string) =>
      button(label, () => this.viewport.showView(v), { cls: 'ghost small', title: `${label} view (${key})` });
    return h(
      'div',
      { class: 'view-tools' },
      h(
        'div',
        { class: 'tool-group' },
        modeBtn('translate', 'Move', 'move', 'W'),
        modeBtn('rotate', 'Rotate', 'rotate', 'E'),
        modeBtn('scale', 'Scale', 'scale', 'R'),
      ),
      h(
        'div',
        { class: 'tool-group' },
        button('Lay on plate', () => this.layOnPlateSelected(), { icon: 'floor', iconOnly: true, cls: 'ghost', title: 'Lay on plate (L)' }),
        button('Arrange', () => void this.placement.arrange(), {
          icon: 'frame',
          cls: 'ghost small',
          title: 'Arrange: pack the models and their copies tightly on the plate (A)',
        }),
        button('Frame', () => this.frameSelection(), { icon: 'frame', iconOnly: true, cls: 'ghost', title: 'Frame the models (F)' }),
      ),
      h(
        'div',
        { class: 'tool-group' },
        viewBtn('iso', '3D', '1'),
        viewBtn('top', 'Top', '2'),
        viewBtn('front', 'Front', '3'),
        viewBtn('right', 'Right', '4'),
        viewBtn('left', 'Left', '5'),
      ),
    );
  }

  // What the shell itself shows follows the store: the status line, undo and redo, the tabs and
  // the layer viewer.
  private subscribe(): void {
    const s = this.store;
    s.on(['plate', 'meshes', 'settings'], () => this.showStatus());
    s.on(['plate'], () => {
      this.undoBtn.disabled = !s.canUndo;
      this.redoBtn.disabled = !s.canRedo;
    });
    s.on(['slice', 'work'], () => this.showTabs());
    s.on(['slice'], () => this.layers.setSlice(this.slice));
  }

  private syncView(): void {
    const plate = this.plate;
    this.viewport.setKeepProportions(this.settings.keepProportions);
    this.viewport.sync(plate.objects, plate.selected, this.outsideIds(), this.overlapIds(), (u) => this.store.displayMesh(u));
    for (const o of selectedObjects(plate)) void this.ensureEdges(o.meshUUID);
    for (const o of plate.objects) void this.service.ensureHealth(o.meshUUID);
    this.supportWork.sync(plate, !this.store.previewing);
  }

  private showTabs(): void {
    this.viewEl.parentElement!.hidden = this.layersShown;
    this.layerEl.hidden = !this.layersShown;
    // Messages stand above the layer viewer's information and controls, not over them.
    this.notices.el.classList.toggle('over-layers', this.layersShown);
    this.tabs.get('prepare')!.classList.toggle('active', !this.layersShown);
    this.tabs.get('layers')!.classList.toggle('active', this.layersShown);
    this.tabs.get('layers')!.disabled = !this.slice;
  }

  private showStatus(): void {
    const plate = this.plate;
    const outside = this.outsideIds();
    const overlapping = this.overlapIds();
    const tris = plate.objects.reduce((n, o) => n + (this.store.mesh(o.meshUUID)?.packed.indices.length ?? 0) / 3, 0);
    const v = this.printer.volume;
    const parts: Node[] = [
      h('span', {}, `${plate.objects.length} model${plate.objects.length === 1 ? '' : 's'} · ${Math.round(tris).toLocaleString()} triangles`),
      h('span', {}, `${this.printer.title}: ${v.width.toFixed(1)} × ${v.depth.toFixed(1)} × ${v.height.toFixed(0)} mm`),
    ];
    // A big model is drawn with fewer triangles: the view says so, or its speckles look like faults.
    const simplified = plate.objects.filter((o) => {
      const m = this.store.mesh(o.meshUUID);
      const shown = m && this.store.displayMesh(o.meshUUID);
      return !!shown && shown !== m!.packed;
    }).length;
    if (simplified)
      parts.push(
        h(
          'span',
          { class: 'simplified', title: 'Drawn with fewer triangles so the view stays smooth; slicing and every operation use the whole mesh.' },
          `${simplified === 1 && plate.objects.length === 1 ? 'shown' : `${simplified} shown`} simplified`,
        ),
      );
    if (outside.size) parts.push(h('span', { class: 'warn-text' }, icon('warn'), `${outside.size} outside the build volume`));
    if (overlapping.size)
      parts.push(
        h(
          'span',
          { class: 'warn-text overlap-text', title: 'Overlapping models print as one piece. Move them apart, or press Arrange.' },
          icon('warn'),
          `${overlapping.size} models overlap`,
        ),
      );
    this.status.replaceChildren(...parts);
  }

  private async ensureEdges(meshUUID: string): Promise<void> {
    if (this.viewport.hasEdges(meshUUID) || this.edgesPending.has(meshUUID)) return;
    if (!this.store.mesh(meshUUID)) return;
    this.edgesPending.add(meshUUID);
    try {
      const shown = this.store.displayMesh(meshUUID);
      if (!shown) return; // asked again once the stand-in is there
      this.viewport.setEdges(meshUUID, await edgesOf(shown));
    } catch {
      // Edges only decorate the selection.
    } finally {
      this.edgesPending.delete(meshUUID);
    }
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

  private frameSelection(): void {
    this.viewport.frame(this.plate.selected.length ? this.plate.selected : this.plate.objects.map((o) => o.id));
  }

  // The view shows models only once it has drawn the plate; a change made just before is drawn
  // first, so the camera fits what is really there.
  private frameModels(ids: string[]): void {
    this.store.flush();
    this.syncView();
    this.viewport.frame(ids);
  }

  // ---- Start ---------------------------------------------------------------------------------

  private async start(): Promise<void> {
    const [catalogue, schema] = await Promise.all([machineCatalogue(), supportSchema(), this.files.restore()]);
    // The supports panel's defaults and ranges are the server's own, which its checks use.
    if (schema) adoptSchema(parseSchema(schema));
    // After the restored plate, so files opened from the desktop join it instead of being replaced.
    void this.service.followDesktopFiles(async (files) => {
      // One after the other, so each model finds its free spot next to the ones before it.
      for (const f of files) await this.models.openFile(f);
      if (files.length > 1) this.frameModels(this.store.committed.objects.map((o) => o.id));
    });
    if (catalogue) {
      this.store.setCatalogue(catalogue);
      this.viewport.setVolume(this.printer.volume);
    }
    try {
      this.store.setPrinters(await printerList());
      this.viewport.setVolume(this.printer.volume);
    } catch {
      // Printers on the network are optional; "Find" reports failures.
    }
  }

  // ---- Keys and theme -----------------------------------------------------------------------

  private shortcutTarget(): ShortcutTarget {
    return {
      editor: this,
      layersShown: () => this.layersShown,
      showLayers: (show: boolean) => this.showLayers(show),
      layerKey: (e: KeyboardEvent) => this.layers.handleKey(e),
      openPlate: () => this.plateInput.click(),
      savePlate: () => this.files.save(),
      arrange: () => void this.placement.arrange(),
      escape: () => {
        // Esc first leaves a mode that takes clicks, then the selection.
        if (this.supportWork.editing) this.supportWork.setEditing(null);
        else if (!this.hollowPanel.stopPlacing()) this.select([]);
      },
      setGizmo: (m: GizmoMode) => this.setGizmo(m),
      frame: () => this.frameSelection(),
      view: (v: StandardView) => this.viewport.showView(v),
      snap: (on: boolean) => this.viewport.setSnap(on),
      showShortcuts: () => showShortcutList(),
    };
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
