import { Matrix4, Vector3 } from 'three';
import { ApiError, newTaskId } from '../api/client';
import { documentSupports, runStep } from '../api/document';
import type { PlateDocument } from '../app/document';
import { planSupports, supportSolids } from '../api/supports';
import { decodePacked, encodePacked, type Bounds, type PackedMesh } from '../mesh/packed';
import { hitsUp } from '../mesh/ray';
import { standingPositions } from '../state/arrange';
import { selectedObjects, setSupports, updateTransform, type PlateObject, type PlateState } from '../state/plate';
import {
  addPoint,
  currentPoints,
  editCounts,
  parseAnswer,
  pointsWithoutHead,
  removePointNear,
  supportsPlacement,
  toPlanning,
  validHeads,
  type ModelSupports,
  type SupportChoice,
  type SupportPoint,
} from '../state/supports';
import { composeMatrix, placedBounds, type Transform, type Vec3 } from '../state/transform';
import { SupportLayer, type SupportMarker, type SupportView } from '../view/support-layer';
import type { SurfaceHit, Viewport } from '../view/viewport';
import type { Editor } from './editor';
import { runTask } from '../app/task-runner';

// The supports of the plate's models: planning them on the server, their solids for the view
// and the slicer, the editing mode, and telling the user when a model left its supports
// behind. The supports themselves are part of the plate state (undoable, saved); this keeps
// only what can be made again from it (the solids, by answer key).
export class SupportWork {
  readonly layer: SupportLayer;
  // Solids by answer key and segments around a pillar: lighter ones to draw (a structure of a
  // few hundred heads has some 150 000 triangles at the slicer's 16), the full ones to slice.
  private readonly solids = new Map<string, PackedMesh | null>();
  private readonly drawSteps: number;
  private stale = new Set<string>();
  editing: string | null = null; // the model whose points a click edits
  shown = true;
  running = false;
  // Called when the editing mode starts, so another mode that takes clicks stops.
  onEditing: (() => void) | null = null;

  constructor(
    private readonly ed: Editor,
    private readonly doc: PlateDocument,
    private readonly viewport: Viewport,
    private readonly render: () => void,
    colour: string,
  ) {
    this.layer = new SupportLayer(colour);
    this.drawSteps = viewport.triangleBudget < 100_000 ? 6 : 10;
    viewport.overlay.add(this.layer.group);
  }

  // The models the panel acts on: the selected ones, or all when none is selected.
  targets(plate = this.ed.plate): PlateObject[] {
    const sel = selectedObjects(plate);
    return sel.length ? sel : plate.objects;
  }

  // Where the model's supports stand now (see supportsPlacement); null when stale or none.
  placement(o: PlateObject): Matrix4 | null {
    return o.supports ? supportsPlacement(o.supports, o.meshUUID, composeMatrix(o.transform, o.pivot)) : null;
  }

  isStale(o: PlateObject): boolean {
    return !!o.supports && !this.placement(o);
  }

  // Where the model's supports reach on the plate now; null when stale, none or not made yet.
  bounds(o: PlateObject): Bounds | null {
    const d = this.placement(o);
    const mesh = d && o.supports ? this.solids.get(`${o.supports.key}:${this.drawSteps}`) : null;
    if (!d || !mesh) return null;
    const key = `${o.supports!.key}:${JSON.stringify(d.elements)}`;
    let hit = this.boundsCache.get(o.id);
    if (hit?.key !== key) {
      hit = { key, bounds: placedBounds(mesh.positions, d) };
      this.boundsCache.set(o.id, hit);
    }
    return hit.bounds;
  }

  private readonly boundsCache = new Map<string, { key: string; bounds: Bounds }>();

  headCount(o: PlateObject): number {
    return o.supports ? validHeads(o.supports.answer).length : 0;
  }

  // ---- Drawing --------------------------------------------------------------------------------

  // `committed`: the plate is no drag in progress, so supports left behind are worth a notice.
  sync(plate: PlateState, committed: boolean): void {
    const views: SupportView[] = [];
    for (const o of plate.objects) {
      const s = o.supports;
      if (!s) continue;
      const mesh = this.solidsOf(s);
      views.push({ objectId: o.id, key: s.key, mesh, placement: this.placement(o), plannedAt: new Matrix4(), markers: this.markers(s) });
    }
    this.layer.sync(views, this.shown);
    this.viewport.requestRender();
    if (committed) this.noticeStale(plate);
  }

  private markers(s: ModelSupports): SupportMarker[] {
    const at = (p: SupportPoint): [number, number, number] => [p.X, p.Y, p.Z];
    const out: SupportMarker[] = pointsWithoutHead(s.answer).map((p) => ({ at: at(p), kind: 'unsupported' }));
    if (s.edited) {
      const key = (p: SupportPoint) => `${p.X.toFixed(4)},${p.Y.toFixed(4)},${p.Z.toFixed(4)}`;
      const before = new Set(s.answer.points.map(key));
      const after = new Set(s.edited.map(key));
      for (const p of s.edited) if (!before.has(key(p))) out.push({ at: at(p), kind: 'added' });
      for (const p of s.answer.points) if (!after.has(key(p))) out.push({ at: at(p), kind: 'removed' });
    }
    return out;
  }

  // The solids of an answer, made on the server the first time they are asked for (after a
  // reload or opening a plate file they are made again from the structure).
  private solidsOf(s: ModelSupports): PackedMesh | undefined {
    const hit = this.solids.get(`${s.key}:${this.drawSteps}`);
    if (hit) return hit;
    if (hit === undefined) void this.makeSolids(s, this.drawSteps).catch((e) => this.ed.notices.error(e, 'Building the support solids'));
    return undefined;
  }

  // `source`: where the solids come from when not from the structure (the plate's document,
  // which holds what it just planned).
  private async makeSolids(
    s: ModelSupports,
    steps: number,
    signal?: AbortSignal,
    taskId = newTaskId('suppmesh'),
    source?: () => Promise<ArrayBuffer>,
  ): Promise<PackedMesh> {
    const key = `${s.key}:${steps}`;
    const hit = this.solids.get(key);
    if (hit) return hit;
    this.solids.set(key, null);
    try {
      const packed = decodePacked(await (source ? source() : supportSolids(s.answer, s.choice.cfg, taskId, signal, steps)));
      this.solids.set(key, packed);
      this.render();
      return packed;
    } catch (e) {
      this.solids.delete(key);
      throw e;
    }
  }

  // Tells once when a change leaves a model's supports behind.
  private noticeStale(plate: PlateState): void {
    const now = new Set(plate.objects.filter((o) => this.isStale(o)).map((o) => o.id));
    const fresh = plate.objects.filter((o) => now.has(o.id) && !this.stale.has(o.id));
    this.stale = now;
    if (fresh.length) {
      const names = fresh.map((o) => o.name).join(', ');
      this.ed.notices.warn(
        `The supports of ${names} no longer meet the model (it was lifted, tilted, scaled or changed). They are left out of slicing until you regenerate them.`,
        10_000,
      );
    }
  }

  // ---- Planning ---------------------------------------------------------------------------

  // Plans supports for the target models from scratch with the panel's choice.
  async generate(choice: SupportChoice): Promise<void> {
    await this.run('Generating supports', this.targets(), async (o, state) => this.plan(o, state, choice, null));
  }

  // Plans again from the edited points of the target models that have supports.
  async regenerate(): Promise<void> {
    const targets = this.targets().filter((o) => o.supports);
    if (!targets.length) {
      this.ed.notices.info('Generate supports first.');
      return;
    }
    await this.run('Regenerating supports', targets, async (o, state) => {
      const s = o.supports!;
      const d = this.placement(o);
      // Supports left behind are planned anew; the points would no longer lie on the model.
      if (!d) return this.plan(o, state, s.choice, null);
      const points = currentPoints(s).map((p) => {
        const at = new Vector3(p.X, p.Y, p.Z).applyMatrix4(d);
        const n = new Vector3(p.Nx, p.Ny, p.Nz).transformDirection(d);
        return { ...p, X: at.x, Y: at.y, Z: at.z, Nx: n.x, Ny: n.y, Nz: n.z };
      });
      return this.plan(o, state, s.choice, points);
    });
  }

  remove(): void {
    let state = this.ed.plate;
    for (const o of this.targets()) if (o.supports) state = setSupports(state, o.id, undefined);
    if (state !== this.ed.plate) this.ed.commit(state);
    this.setEditing(null);
  }

  private async run(what: string, targets: PlateObject[], each: (o: PlateObject, state: PlateState) => Promise<PlateState>): Promise<void> {
    if (this.running) {
      this.ed.notices.info('Supports are still being planned.');
      return;
    }
    if (!targets.length) {
      this.ed.notices.info('Open a model first.');
      return;
    }
    this.running = true;
    this.render();
    const start = this.ed.plate;
    try {
      let state = start;
      for (const o of targets) {
        const now = state.objects.find((x) => x.id === o.id);
        if (now) state = await each(now, state);
      }
      if (this.ed.plate.objects !== start.objects)
        throw new ApiError('The plate changed while supports were being planned.', 0, 'Generate the supports again.');
      this.ed.commit(state);
      const heads = targets.reduce((n, o) => n + this.headCount(state.objects.find((x) => x.id === o.id) ?? o), 0);
      const missing = state.objects.reduce(
        (n, o) => n + (targets.some((t) => t.id === o.id) && o.supports ? pointsWithoutHead(o.supports.answer).length : 0),
        0,
      );
      this.ed.notices.info(
        `${heads.toLocaleString()} supports${missing ? `; ${missing} point${missing > 1 ? 's' : ''} could not be reached (red)` : ''}.`,
        6000,
      );
    } catch (e) {
      this.ed.notices.error(e, what);
    } finally {
      this.running = false;
      this.render();
    }
  }

  // Supports an island the layer check found starting in mid-air at (x, y) on the plate, about
  // height z: the model surface that a support reaching up there meets first (the island's
  // underside, nearest to z) gets a support point with its normal, and the model's supports
  // are planned again (from its edited points when it has supports, else anew with the
  // panel's choice and this point among the automatic ones). False when no model is there.
  async supportIsland(x: number, y: number, z: number, choice: SupportChoice): Promise<boolean> {
    let best: { o: PlateObject; at: Vec3; normal: Vec3; off: number } | null = null;
    for (const o of this.ed.plate.objects) {
      const m = this.ed.mesh(o.meshUUID);
      if (!m) continue;
      const placed = standingPositions(m.packed.positions, composeMatrix(o.transform, o.pivot));
      for (const hit of hitsUp(placed, m.packed.indices, x, y, -Infinity)) {
        const off = Math.abs(hit.at[2] - z);
        if (!best || off < best.off) best = { o, at: hit.at, normal: hit.normal, off };
      }
    }
    if (!best) {
      this.ed.notices.info('No model is over that island; it belongs to the supports. Plan the supports again.');
      return false;
    }
    const { o, at, normal } = best;
    const d = this.placement(o);
    if (o.supports && d) {
      const p = toPlanning(d, at, normal);
      const next = addPoint(o.supports, p.at, p.normal);
      const points = currentPoints(next).map((q) => {
        const w = new Vector3(q.X, q.Y, q.Z).applyMatrix4(d);
        const n = new Vector3(q.Nx, q.Ny, q.Nz).transformDirection(d);
        return { ...q, X: w.x, Y: w.y, Z: w.z, Nx: n.x, Ny: n.y, Nz: n.z };
      });
      await this.run('Supporting the island', [o], async (now, state) => this.plan(now, state, next.choice, points));
    } else {
      const n = new Vector3(...normal).normalize();
      const extra: SupportPoint = { X: at[0], Y: at[1], Z: at[2], Nx: n.x, Ny: n.y, Nz: n.z, HeadFrontRadius: choice.cfg.head_front_radius_mm };
      await this.run('Supporting the island', [o], async (now, state) =>
        this.plan(now, state, { ...choice, cfg: { ...choice.cfg, isOrient: false } }, null, [extra]),
      );
    }
    return true;
  }

  // One model: lifted to the configuration's elevation, placed as it stands, planned, and its
  // solids made, so the view shows them as soon as the step is committed. `extra`: points (in
  // the plate's coordinates before the lift) planned with the automatic ones.
  private async plan(o: PlateObject, state: PlateState, choice: SupportChoice, points: SupportPoint[] | null, extra: SupportPoint[] = []): Promise<PlateState> {
    if (choice.cfg.isOrient && points === null) {
      state = await this.ed.orientObject(o, state, choice.cfg.threshold, 2 * choice.cfg.head_back_radius_mm);
      o = state.objects.find((x) => x.id === o.id) ?? o;
    }
    const m = this.ed.mesh(o.meshUUID);
    if (!m) throw new ApiError(`The mesh of ${o.name} is not loaded.`, 0, 'Open the model again.');
    const t = points ? o.transform : lifted(o, m.packed.positions, choice.cfg.object_elevation_mm);
    const matrix = composeMatrix(t, o.pivot);
    const lift = t.position[2] - o.transform.position[2];
    const key = newTaskId('supp');
    if (extra.length) {
      // Automatic points with a few of the user's: the planner's own route takes both at once.
      const placed = encodePacked(m.packed.indices, standingPositions(m.packed.positions, matrix));
      const asked = [...(points ?? []), ...extra.map((p) => ({ ...p, Z: p.Z + lift }))];
      const answer = await runTask(
        this.ed.tasks,
        `Planning supports for ${o.name}`,
        (t) => planSupports(placed, { cfg: choice.cfg, baseplate: choice.baseplate, points: asked, only: points !== null, taskId: t.id, signal: t.signal }),
        { kind: 'supports' },
      );
      const supports: ModelSupports = { key, meshUUID: o.meshUUID, matrix: matrix.toArray(), choice, answer, edited: null };
      await runTask(this.ed.tasks, `Building the supports of ${o.name}`, (t) => this.makeSolids(supports, this.drawSteps, t.signal, t.id), {
        kind: 'suppmesh',
      });
      return setSupports(updateTransform(state, o.id, t), o.id, supports);
    }
    // The plate's document with the model where it is planned and what it is planned with.
    const planned = updateTransform(state, o.id, t);
    const asked = { config: choice.cfg, points, baseplate: choice.baseplate };
    await this.doc.sync(this.doc.contents(planned.objects, (x) => (x.id === o.id ? asked : this.doc.plannedSupports(x))));
    const step = choice.baseplate ? 'baseplate' : 'tree';
    const answer = await runTask(
      this.ed.tasks,
      `Planning supports for ${o.name}`,
      async (t) => parseAnswer((await runStep(this.doc.id, o.id, step, t.id, 'Planning supports', t.signal)).tree),
      { kind: 'supports' },
    );
    const supports: ModelSupports = { key, meshUUID: o.meshUUID, matrix: matrix.toArray(), choice, answer, edited: null, asked: points };
    await runTask(
      this.ed.tasks,
      `Building the supports of ${o.name}`,
      (t) => this.makeSolids(supports, this.drawSteps, t.signal, t.id, () => documentSupports(this.doc.id, o.id, this.drawSteps, t.signal)),
      { kind: 'suppmesh' },
    );
    return setSupports(planned, o.id, supports);
  }

  // ---- Editing ----------------------------------------------------------------------------

  setEditing(id: string | null): void {
    if (id) this.onEditing?.();
    this.editing = id;
    this.viewport.setSurfaceClick(id ? (hit) => this.click(hit) : null);
    this.viewport.setGizmoVisible(!id);
    this.render();
  }

  private click(hit: SurfaceHit | null): void {
    if (!hit) return;
    const o = this.ed.plate.objects.find((x) => x.id === hit.objectId);
    if (!o?.supports) {
      this.ed.notices.info('Generate supports for this model first; then clicks add and remove its support points.');
      return;
    }
    const d = this.placement(o);
    if (!d) {
      this.ed.notices.info(`The supports of ${o.name} no longer meet the model; regenerate them before editing.`);
      return;
    }
    const p = toPlanning(d, hit.point, hit.normal);
    let next: ModelSupports | null;
    if (hit.kind === 'support') {
      const cfg = o.supports.choice.cfg;
      const reach = Math.max(1.5, 2 * cfg.head_front_radius_mm + cfg.head_width_mm + 2 * cfg.head_back_radius_mm);
      next = removePointNear(o.supports, p.at, reach);
      if (!next) {
        this.ed.notices.info('Click a support head, near where it touches the model, to remove it.');
        return;
      }
    } else {
      next = addPoint(o.supports, p.at, p.normal);
    }
    this.ed.commit(setSupports(this.ed.plate, o.id, next));
  }

  editSummary(o: PlateObject): string {
    if (!o.supports?.edited) return '';
    const { added, removed } = editCounts(o.supports);
    return `${added} added, ${removed} removed`;
  }

  // ---- Slicing ----------------------------------------------------------------------------
}

// The model lifted (or lowered) so its lowest point is `elevation` above the plate.
function lifted(o: PlateObject, positions: Float32Array, elevation: number): Transform {
  const b = placedBounds(positions, composeMatrix(o.transform, o.pivot));
  const p = o.transform.position;
  return { ...o.transform, position: [p[0], p[1], p[2] - b.min[2] + elevation] };
}
