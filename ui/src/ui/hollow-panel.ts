import { Matrix4, Vector3 } from 'three';
import { ApiError, newTaskId } from '../api/client';
import { drillHoles, hollowMesh } from '../api/hollow';
import { CLOSE_ALL_HOLES } from '../api/routes';
import { condensePockets, MIN_DRAIN_MM3, type CondensedPockets, type Pocket } from '../state/cups';
import { decodePacked, encodePacked } from '../mesh/packed';
import { standingPositions } from '../state/arrange';
import {
  DEFAULT_HOLLOW,
  PRECISIONS,
  holeCylinder,
  holeInMesh,
  holeRecord,
  hollowSummary,
  type DrainHole,
  type HollowSettings,
  type ModelHollow,
} from '../state/hollow';
import { replaceMesh, selectedObjects, setHollow, type PlateObject, type PlateState } from '../state/plate';
import { composeMatrix, type Vec3 } from '../state/transform';
import { HoleLayer } from '../view/hole-layer';
import type { SurfaceHit, Viewport } from '../view/viewport';
import { button, h, icon } from './dom';
import type { MeshRecipe } from '../app/store';
import type { Editor } from './editor';
import { runTask } from '../app/task-runner';
import type { Step } from './flow-panel';
import type { SupportWork } from './support-work';

const CUPS_LISTED = 12;

// The Hollow and holes step for the selected model: hollowing (wall, precision in words,
// infill) with progress and cancel, a cut view whose height the user drags, drain holes placed
// by clicking (listed, selectable, deletable, undoable, drilled on Apply), and the check for
// cups and traps with markers and a list (a click frames one). Hollowing and drilling work on
// the model as it stands on the plate and give back a new mesh: undo brings the old one back.
export class HollowPanel {
  readonly el: HTMLElement;
  readonly layer = new HoleLayer();
  private settings: HollowSettings = { ...DEFAULT_HOLLOW };
  private readonly thickness = h('input', { id: 'hollow-wall', type: 'number', min: 0.3, step: 0.1, inputmode: 'decimal' });
  private readonly precision = h('select', { id: 'hollow-precision', 'aria-label': 'Precision' });
  private readonly infill = h('input', { type: 'checkbox', 'aria-label': 'Gyroid infill' });
  private readonly hollowBtn: HTMLButtonElement;
  private readonly summary = h('p', { class: 'small hollow-summary' });
  private readonly cutBox = h('input', { type: 'checkbox', 'aria-label': 'Cut view' });
  private readonly cutHeight = h('input', { type: 'range', min: 0, max: 100, step: 0.1, value: 50, class: 'cut-height', 'aria-label': 'Cut height' });
  private readonly cutLabel = h('span', { class: 'muted small' });
  private readonly radius = h('input', { id: 'hole-radius', type: 'number', min: 0.2, step: 0.1, value: 1.5, inputmode: 'decimal' });
  private readonly depth = h('input', { id: 'hole-depth', type: 'number', min: 0.5, step: 0.5, value: 5, inputmode: 'decimal' });
  private readonly placeBtn: HTMLButtonElement;
  private readonly drillBtn: HTMLButtonElement;
  private readonly holeList = h('ul', { class: 'hole-list', 'aria-label': 'Drain holes' });
  private readonly holeSection: HTMLElement;
  private readonly cupBtn: HTMLButtonElement;
  private readonly cupList = h('ul', { class: 'cup-list', 'aria-label': 'Cups and traps' });
  private readonly cupSection: HTMLElement;
  private placing = false;
  private selectedHole: string | null = null;
  private cups: { objectId: string; meshUUID: string; matrix: string; found: CondensedPockets } | null = null;
  private selectedCup = -1;
  private running = false;

  constructor(
    private readonly ed: Editor,
    private readonly viewport: Viewport,
    private readonly supports: SupportWork,
  ) {
    ed.on(['plate', 'meshes', 'work'], () => this.update());
    viewport.overlay.add(this.layer.group);
    PRECISIONS.forEach((w, i) => this.precision.append(h('option', { value: i + 1 }, `${i + 1} · ${w}`)));
    this.thickness.addEventListener('change', () => {
      const v = Number(this.thickness.value);
      if (Number.isFinite(v) && v > 0) this.settings = { ...this.settings, thickness: v };
      this.update();
    });
    this.precision.addEventListener('change', () => (this.settings = { ...this.settings, precision: Number(this.precision.value) }));
    this.infill.addEventListener('change', () => (this.settings = { ...this.settings, infill: this.infill.checked }));
    this.cutBox.addEventListener('change', () => this.applyCut());
    this.cutHeight.addEventListener('input', () => this.applyCut());
    this.hollowBtn = button('Hollow', () => void this.hollow(), {
      icon: 'cube',
      cls: 'primary',
      title: 'Make the selected model a shell with this wall (undoable)',
    });
    this.placeBtn = button('Place holes', () => this.setPlacing(!this.placing), {
      icon: 'plus',
      title: 'Click the model to place a drain hole; its axis follows the surface inward',
    });
    this.drillBtn = button('Drill holes', () => void this.drill(), { icon: 'drop', title: 'Drill the placed holes into the model (undoable)' });
    this.cupBtn = button('Check for cups and traps', () => void this.checkCups(), {
      icon: 'search',
      title: 'Find pockets that hold resin (cups) or close over it (traps)',
    });
    this.holeSection = h(
      'div',
      { class: 'hole-section' },
      h('h3', {}, 'Drain holes'),
      h(
        'div',
        { class: 'cfg-grid' },
        h('label', { for: 'hole-radius' }, 'Radius', h('span', { class: 'unit' }, 'mm')),
        this.radius,
        h('label', { for: 'hole-depth' }, 'Depth', h('span', { class: 'unit' }, 'mm')),
        this.depth,
      ),
      h('div', { class: 'row tight' }, this.placeBtn, this.drillBtn),
      this.holeList,
    );
    this.cupSection = h('div', { class: 'cup-section' }, h('div', { class: 'row tight' }, this.cupBtn), this.cupList);
    this.el = h(
      'section',
      { class: 'panel hollow', id: 'step-hollow' },
      h('header', {}, h('h2', {}, 'Hollow and holes')),
      h(
        'div',
        { class: 'cfg-grid' },
        h('label', { for: 'hollow-wall' }, 'Wall thickness', h('span', { class: 'unit' }, 'mm')),
        this.thickness,
        h('label', { for: 'hollow-precision' }, 'Precision'),
        this.precision,
        h('label', { class: 'check wide', title: 'A gyroid lattice inside the cavity, bonded to the wall' }, this.infill, 'Infill (gyroid lattice)'),
      ),
      h('div', { class: 'row tight' }, this.hollowBtn),
      this.summary,
      h('div', { class: 'cut-row' }, h('label', { class: 'check' }, this.cutBox, 'Cut view'), this.cutHeight, this.cutLabel),
      this.holeSection,
      this.cupSection,
    );
    supports.onEditing = () => this.setPlacing(false);
  }

  // The step's line in the steps panel: every model's hollowing and holes.
  step(): Step {
    const objects = this.ed.plate.objects;
    const status = objects.map((o) => hollowSummary(o.hollow)).filter(Boolean);
    const pending = objects.some((o) => o.hollow?.holes.some((x) => !x.drilled));
    return {
      name: 'Hollow and holes',
      status: status.length ? status.join('; ') : 'solid',
      state: pending ? 'todo' : status.length ? 'done' : 'optional',
      target: () => this.el,
    };
  }

  private target(): PlateObject | null {
    const sel = selectedObjects(this.ed.plate);
    return sel.length === 1 ? sel[0] : null;
  }

  // ---- Hollowing ----------------------------------------------------------------------------

  private async hollow(): Promise<void> {
    const o = this.target();
    if (!o) return this.ed.notices.info('Select one model to hollow.');
    // An open surface has no inside: the wall would come out anywhere. The Repair offered here
    // closes holes of any length it can (the Health step's closes those of up to 50 edges).
    const health = this.ed.health(o.meshUUID);
    if (health && health.OpenEdges > 0) {
      const open = `${o.name} is open (${health.OpenEdges.toLocaleString()} open edge${health.OpenEdges > 1 ? 's' : ''})`;
      if (this.ed.repaired(o.meshUUID) && !health.LargeHoles) {
        return this.ed.notices.warn(
          `${open} where no patch closes it, even after repair: hollowing needs a closed surface to tell its inside from its outside. Close it in your modelling program.`,
          12_000,
        );
      }
      return this.ed.notices.act(`${open}: hollowing needs a closed surface to tell its inside from its outside.`, 'Repair', () =>
        this.ed.repairSelected(CLOSE_ALL_HOLES),
      );
    }
    const s = this.settings;
    const k = uniformScale(o);
    await this.meshStep(
      `Hollowing ${o.name}`,
      o,
      (raw, taskId, signal) => hollowMesh(raw, s.thickness, s.precision, s.infill, { taskId, signal }),
      (hollow) => ({ ...hollow, settings: s }),
      // The document hollows before it drills, in the mesh's units.
      {
        step: 'hollow',
        recipe: (r) => (k && !r.holes.length ? { ...r, hollow: { thickness_mm: s.thickness / k, precision: s.precision, infill: s.infill } } : null),
      },
    );
  }

  private async drill(): Promise<void> {
    const o = this.target();
    const pending = o?.hollow?.holes.filter((x) => !x.drilled) ?? [];
    if (!o || !pending.length) return this.ed.notices.info('Place a hole on the model first.');
    const m = composeMatrix(o.transform, o.pivot);
    const k = uniformScale(o);
    await this.meshStep(
      `Drilling ${pending.length} hole${pending.length > 1 ? 's' : ''} into ${o.name}`,
      o,
      (raw, taskId, signal) =>
        drillHoles(
          raw,
          pending.map((x) => holeRecord(x, m)),
          { taskId, signal },
        ),
      (hollow) => ({ ...hollow, holes: hollow.holes.map((x) => ({ ...x, drilled: true })) }),
      { step: 'drill', recipe: (r) => (k ? { ...r, holes: [...r.holes, ...pending.map((x) => holeInMesh(x, m, k))] } : null) },
    );
  }

  // Has the plate's document make the model's new mesh (or, where it cannot, sends the model as
  // it stands on the plate and takes the answer back into the mesh's own coordinates) and gives
  // the model the new mesh, in one undoable step. Supports stay: the
  // outer surface they touch is the same.
  private async meshStep(
    label: string,
    o: PlateObject,
    run: (raw: ArrayBuffer, taskId: string, signal: AbortSignal) => Promise<ArrayBuffer>,
    next: (h: ModelHollow) => ModelHollow,
    // The step in the plate's document, and how it changes the mesh's recipe there (null when
    // the document cannot make it: the model is sent as it stands instead).
    inDocument: { step: 'hollow' | 'drill'; recipe: (r: MeshRecipe) => MeshRecipe | null },
  ): Promise<void> {
    if (this.running) return this.ed.notices.info('The model is still being worked on.');
    const mesh = this.ed.mesh(o.meshUUID);
    if (!mesh) return;
    this.running = true;
    this.update();
    const start = this.ed.plate;
    try {
      const recipe = inDocument.recipe(this.ed.recipe(o.meshUUID));
      let stored: { uuid: string };
      if (recipe) {
        stored = await this.ed.deriveMesh(label, o, recipe, inDocument.step);
      } else {
        const m = composeMatrix(o.transform, o.pivot);
        const placed = encodePacked(mesh.packed.indices, standingPositions(mesh.packed.positions, m));
        const answer = decodePacked(await runTask(this.ed.tasks, label, (t) => run(placed, t.id, t.signal), { kind: 'hollow' }));
        const local = encodePacked(answer.indices, standingPositions(answer.positions, m.clone().invert()));
        stored = await this.ed.storeMesh(local);
      }
      if (this.ed.plate.objects !== start.objects) throw new ApiError('The plate changed meanwhile.', 0, 'Start it again.');
      let state: PlateState = replaceMesh(this.ed.plate, o.id, stored.uuid, o.pivot);
      state = setHollow(state, o.id, next(o.hollow ?? { settings: null, holes: [] }));
      if (o.supports && o.supports.meshUUID === o.meshUUID)
        state = { ...state, objects: state.objects.map((x) => (x.id === o.id ? { ...x, supports: { ...o.supports!, meshUUID: stored.uuid } } : x)) };
      this.ed.commit(state);
      // What the step made is checked like an opened model: an opening it left would slice
      // with gaps, and the user hears of it now rather than from the layer check.
      void this.ed.healthOf(stored.uuid).then((h) => {
        if (h && (h.OpenEdges > 0 || h.NonManifoldEdges > 0)) {
          this.ed.notices.act(
            `${label} left ${o.name} with ${h.OpenEdges.toLocaleString()} open edges and ${h.NonManifoldEdges.toLocaleString()} edges shared by three facets or more; its layers would slice with gaps there.`,
            'Repair',
            () => this.ed.repairSelected(),
          );
        }
      });
      // A list the user asked for follows the model: the pockets of the new mesh replace it.
      const recheck = this.cups?.objectId === o.id;
      this.cups = null;
      if (recheck) queueMicrotask(() => void this.checkCups());
    } catch (e) {
      this.ed.notices.error(e, label);
    } finally {
      this.running = false;
      this.update();
    }
  }

  // ---- Cut view ----------------------------------------------------------------------------

  private applyCut(): void {
    const z = Number(this.cutHeight.value);
    this.viewport.setCutHeight(this.cutBox.checked ? z : null);
    this.cutLabel.textContent = this.cutBox.checked ? `at ${z.toFixed(1)} mm` : '';
  }

  // ---- Holes -------------------------------------------------------------------------------

  // Ends the placing of holes; false when it was not on.
  stopPlacing(): boolean {
    if (!this.placing) return false;
    this.setPlacing(false);
    return true;
  }

  private setPlacing(on: boolean): void {
    if (this.placing === on) return;
    this.placing = on;
    if (on) {
      this.supports.setEditing(null);
      this.viewport.setSurfaceClick((hit) => this.click(hit));
    } else {
      this.viewport.setSurfaceClick(null);
    }
    this.viewport.setGizmoVisible(!on);
    this.update();
  }

  private click(hit: SurfaceHit | null): void {
    if (!hit || hit.kind !== 'model') return;
    const o = this.ed.plate.objects.find((x) => x.id === hit.objectId);
    if (!o) return;
    const radius = Number(this.radius.value),
      depth = Number(this.depth.value);
    if (!(radius > 0) || !(depth > 0)) return this.ed.notices.info('Give the hole a radius and a depth greater than 0.');
    const inv = composeMatrix(o.transform, o.pivot).invert();
    const at = new Vector3(...hit.point).applyMatrix4(inv);
    const n = new Vector3(...hit.normal).transformDirection(inv).normalize();
    const hole: DrainHole = { id: newTaskId('hole'), at: [at.x, at.y, at.z], normal: [n.x, n.y, n.z], radius, depth, drilled: false };
    const hollow = o.hollow ?? { settings: null, holes: [] };
    this.selectedHole = hole.id;
    this.ed.commit(setHollow(this.ed.plate, o.id, { ...hollow, holes: [...hollow.holes, hole] }));
  }

  private deleteHole(o: PlateObject, id: string): void {
    const hollow = o.hollow!;
    const holes = hollow.holes.filter((x) => x.id !== id);
    this.ed.commit(setHollow(this.ed.plate, o.id, holes.length || hollow.settings ? { ...hollow, holes } : undefined));
  }

  // ---- Cups and traps ----------------------------------------------------------------------

  private async checkCups(): Promise<void> {
    const o = this.target();
    const mesh = o && this.ed.mesh(o.meshUUID);
    if (!o || !mesh) return this.ed.notices.info('Select one model to check.');
    const m = composeMatrix(o.transform, o.pivot);
    try {
      const pockets = await this.ed.cupsOf(`Checking ${o.name} for cups and traps`, o);
      const found = condensePockets(pockets);
      this.cups = { objectId: o.id, meshUUID: o.meshUUID, matrix: JSON.stringify(m.elements), found };
      this.selectedCup = -1;
      const n = found.listed.length;
      this.ed.notices.info(
        n
          ? `${n} cup${n > 1 ? 's or traps' : ' or trap'} found: drill a drain hole at the lowest point of each.`
          : `${o.name} holds no cup and no trap worth a drain hole.`,
        6000,
      );
    } catch (e) {
      this.ed.notices.error(e, 'Checking for cups and traps');
    }
    this.ed.render();
  }

  // ---- Drawing -------------------------------------------------------------------------------

  update(): void {
    const o = this.target();
    if (document.activeElement !== this.thickness) this.thickness.value = String(this.settings.thickness);
    this.precision.value = String(this.settings.precision);
    this.infill.checked = this.settings.infill;
    this.hollowBtn.disabled = !o || this.running;
    this.summary.textContent = o ? hollowSummary(o.hollow) || `${o.name} is solid.` : 'Select one model to hollow it or drill holes.';
    const top = Math.max(1, ...this.ed.plate.objects.map((x) => this.ed.worldBounds(x.id)?.max[2] ?? 0));
    this.cutHeight.max = String(Math.ceil(top));
    this.placeBtn.classList.toggle('active', this.placing);
    this.placeBtn.querySelector('span')!.textContent = this.placing ? 'Done placing' : 'Place holes';
    this.placeBtn.disabled = !this.ed.plate.objects.length;
    const holes = o?.hollow?.holes ?? [];
    this.drillBtn.disabled = !holes.some((x) => !x.drilled) || this.running;
    this.holeList.replaceChildren(
      ...holes.map((x, i) => {
        const li = h(
          'li',
          { class: x.id === this.selectedHole ? 'selected' : '', tabindex: 0 },
          h('span', {}, `Hole ${i + 1}: ⌀ ${(2 * x.radius).toFixed(1)} mm, ${x.depth} mm deep${x.drilled ? ', drilled' : ''}`),
          button('Delete hole', () => this.deleteHole(o!, x.id), { icon: 'trash', iconOnly: true, cls: 'ghost small' }),
        );
        li.addEventListener('click', (e) => {
          if ((e.target as HTMLElement).closest('button')) return;
          this.selectedHole = x.id;
          this.ed.render();
        });
        return li;
      }),
    );
    // Cup results belong to the mesh and placement they were found for.
    const found =
      this.cups && o && this.cups.meshUUID === o.meshUUID && this.cups.matrix === JSON.stringify(composeMatrix(o.transform, o.pivot).elements)
        ? this.cups.found
        : null;
    const cups = found?.listed ?? [];
    const shown = cups.slice(0, CUPS_LISTED);
    this.cupList.replaceChildren(
      ...shown.map((c, i) => {
        const li = h(
          'li',
          { class: i === this.selectedCup ? 'selected' : '', tabindex: 0, title: 'Show it in the view' },
          icon('warn'),
          h(
            'span',
            {},
            `${c.type === 'trap' ? 'Trap' : 'Cup'} ${i + 1}: about ${c.volume.toFixed(0)} mm³, from ${c.start[2].toFixed(1)} to ${c.end[2].toFixed(1)} mm`,
          ),
        );
        li.addEventListener('click', () => this.showCup(c, i));
        return li;
      }),
    );
    const notes: string[] = [];
    if (cups.length > shown.length) {
      const rest = cups.slice(shown.length);
      notes.push(`and ${rest.length} smaller, together about ${rest.reduce((n, x) => n + x.volume, 0).toFixed(0)} mm³`);
    }
    if (found?.merged) notes.push(`${found.merged} pocket${found.merged > 1 ? 's' : ''} joined with the one beside ${found.merged > 1 ? 'them' : 'it'}`);
    if (found?.dropped)
      notes.push(
        `${found.dropped} pocket${found.dropped > 1 ? 's' : ''} under ${MIN_DRAIN_MM3} mm³ left out (about ${found.droppedVolume.toFixed(1)} mm³ together)`,
      );
    for (const n of notes) this.cupList.append(h('li', { class: 'muted' }, h('span', {}, n)));
    if (found && !cups.length) this.cupList.prepend(h('li', { class: 'muted' }, icon('check'), h('span', {}, 'No cups or traps.')));
    this.draw(cups);
  }

  // Frames the pocket, draws its outlines through the model, and in the cut view cuts at its
  // middle, so its section shows.
  private showCup(c: Pocket, i: number): void {
    this.selectedCup = i;
    const mid: Vec3 = [(c.start[0] + c.end[0]) / 2, (c.start[1] + c.end[1]) / 2, (c.start[2] + c.end[2]) / 2];
    this.viewport.frameAround(mid, Math.max(5, new Vector3(...c.start).distanceTo(new Vector3(...c.end))));
    if (this.cutBox.checked) {
      this.cutHeight.value = mid[2].toFixed(1);
      this.applyCut();
    }
    this.ed.render();
  }

  private draw(cups: Pocket[]): void {
    const shapes = [];
    for (const o of this.ed.plate.objects) {
      if (!o.hollow) continue;
      const m: Matrix4 = composeMatrix(o.transform, o.pivot);
      for (const x of o.hollow.holes) shapes.push({ id: x.id, ...holeCylinder(x, m), drilled: x.drilled, selected: x.id === this.selectedHole });
    }
    const markers = cups.flatMap((c, i) =>
      [c.start, c.end].map((at) => ({ at, kind: (c.type === 'trap' ? 'trap' : 'cup') as 'cup' | 'trap', selected: i === this.selectedCup })),
    );
    this.layer.sync(shapes, markers, 0.8, cups[this.selectedCup]?.outlines ?? []);
    this.viewport.requestRender();
  }
}

// The model's scale when it is the same along every axis; 0 when not (the document's steps work
// in the mesh's own units, where a wall or hole would then not be round).
function uniformScale(o: PlateObject): number {
  const [x, y, z] = o.transform.scale.map(Math.abs);
  return Math.abs(x - y) < 1e-6 * x && Math.abs(x - z) < 1e-6 * x ? x : 0;
}
