import { ApiError, newTaskId } from '../api/client';
import type { RepairReport } from '../api/routes';
import { healthProblems } from '../state/health';
import { replaceByPieces, replaceMesh, selectedObjects, updateTransform, type MeshSteps, type PlateObject, type PlateState } from '../state/plate';
import { Matrix4 } from 'three';
import { proposeOrientation } from '../api/document';
import { decomposeMatrix, layOnPlate } from '../state/transform';
import type { Notices } from '../ui/feedback';
import type { Placement } from './placement';
import type { PlateDocument } from './document';
import type { EditorService } from './service';
import type { EditorStore } from './store';

const MODEL_EXTENSIONS = ['stl', 'obj', '3mf'];
export const PLATE_EXTENSION = 'stwplate';

// Opening model files, and the operations that give a model another mesh made on the server:
// repair, split and orientation. Each is one undo step; the steps a mesh went through are
// written on its model.
export class ModelWork {
  private running = false;

  constructor(
    private readonly store: EditorStore,
    private readonly service: EditorService,
    private readonly doc: PlateDocument,
    private readonly notices: Notices,
    private readonly placement: Placement,
    private readonly openPlate: (bytes: ArrayBuffer, name: string) => Promise<void>,
  ) {}

  async openFile(f: File): Promise<void> {
    const ext = f.name.split('.').pop()?.toLowerCase() ?? '';
    if (ext === PLATE_EXTENSION) await this.openPlate(await f.arrayBuffer(), f.name);
    else if (MODEL_EXTENSIONS.includes(ext)) await this.openModel(f);
    else this.notices.error(new ApiError(`${f.name} is not a model file Stiltwork can open.`, 0, 'Open STL, OBJ or 3MF files, or a saved .stwplate plate.'));
  }

  private async openModel(file: File): Promise<void> {
    try {
      const name = file.name.replace(/\.[^.]+$/, '');
      const { uuid, mesh } = await this.service.openModel(file, name);
      this.placement.place(uuid, uuid, name, mesh);
    } catch (e) {
      this.notices.error(e, `Opening ${file.name}`);
    }
  }

  private async meshOperation(what: string, each: (o: PlateObject, state: PlateState) => Promise<PlateState>): Promise<void> {
    if (this.running) {
      this.notices.info('Another model operation is still running.');
      return;
    }
    const targets = selectedObjects(this.store.committed);
    if (!targets.length) {
      this.notices.info('Select a model first.');
      return;
    }
    this.running = true;
    try {
      let state = this.store.committed;
      for (const o of targets) state = await each(o, state);
      this.store.commit(state);
    } catch (e) {
      this.notices.error(e, what);
    } finally {
      this.running = false;
    }
  }

  repairSelected(holeEdges = 0): void {
    void this.meshOperation('Repairing', async (o, state) => {
      const m = this.store.mesh(o.meshUUID);
      if (!m) return state;
      const r = this.store.recipe(o.meshUUID);
      let stored: { uuid: string };
      let report: RepairReport;
      if (r.hollow || r.holes.length) {
        // The document repairs before it hollows and drills: a mesh those steps left open is
        // repaired as it is, and stored as a model of its own.
        const repaired = await this.service.repair(o.name, m, holeEdges);
        report = repaired.report;
        if (report.kept) return this.kept(o, report, state);
        stored = await this.service.storeMesh(repaired.raw);
      } else {
        const made = await this.service.derive(
          `Repairing ${o.name}`,
          this.doc,
          state,
          o,
          { ...r, repair: { hole_edges: Math.max(0, Math.round(holeEdges)) } },
          'repair',
        );
        report = (made.answer.report ?? {}) as RepairReport;
        if (report.kept) return this.kept(o, report, state);
        stored = made;
      }
      await this.service.ensureHealth(stored.uuid);
      const left = this.store.health(stored.uuid);
      const filled = report.HolesFilled ?? 0;
      this.notices.info(
        left?.OK
          ? `${o.name} is repaired${filled ? ` (${filled} hole${filled > 1 ? 's' : ''} closed)` : ''}.`
          : `${o.name} is repaired as far as possible; still: ${left ? healthProblems(left).join(', ') : 'unknown'}.`,
        6000,
      );
      return withSteps(replaceMesh(state, o.id, stored.uuid, o.pivot), o.id, { repaired: true });
    });
  }

  // The repaired mesh was worse than the model: the model stays as it is.
  private kept(o: PlateObject, report: RepairReport, state: PlateState): PlateState {
    this.notices.warn(`${o.name}: ${report.message || 'repair would make the model worse; it is kept as it was'}.`);
    return state;
  }

  splitSelected(): void {
    void this.meshOperation('Splitting', async (o, state) => {
      const m = this.store.mesh(o.meshUUID);
      if (!m) return state;
      const r = this.store.recipe(o.meshUUID);
      // The document splits the mesh after its repair; one hollowed or drilled is split as it is.
      const pieces =
        r.hollow || r.holes.length
          ? await Promise.all((await this.service.split(o.name, m)).map((raw) => this.service.storeMesh(raw)))
          : await this.service.splitInDocument(`Splitting ${o.name}`, this.doc, state, o);
      if (!pieces.length) {
        this.notices.info(`${o.name} is one piece; there is nothing to split.`);
        return state;
      }
      const objects: PlateObject[] = [];
      const { steps: _steps, ...model } = o;
      for (const [i, stored] of pieces.entries()) {
        // Pieces keep the model's pivot and placement, so each stays where it was.
        objects.push({ ...model, id: newTaskId('obj'), uuid: stored.uuid, meshUUID: stored.uuid, name: `${o.name} part ${i + 1}` });
      }
      this.notices.info(`${o.name} is split into ${objects.length} parts.`);
      return replaceByPieces(state, o.id, objects);
    });
  }

  orientSelected(): void {
    void this.meshOperation('Orienting', (o, state) => this.orientObject(o, state));
  }

  // Turns the model to need the least support: the server proposes the placement, among those
  // under which it fits the printer, keeping where the model stands; it lands on the plate.
  // (The overhang threshold and support diameter are the server's: 45° and the model's own.)
  async orientObject(o: PlateObject, state: PlateState, _threshold?: number, _suppdiam?: number): Promise<PlateState> {
    const printer = this.store.printer;
    const m = this.store.mesh(o.meshUUID);
    if (!m) return state;
    await this.doc.sync(this.doc.contents(state.objects));
    const { matrix, fits } = await this.service.run(`Orienting ${o.name}`, (t) => proposeOrientation(this.doc.id, o.id, t.id, t.signal));
    if (fits === false)
      this.notices.warn(
        `No orientation of ${o.name} fits the build volume of ${printer.title}; it is turned to need the least support. Scale it down to print it.`,
      );
    const turned = layOnPlate(decomposeMatrix(new Matrix4().fromArray(matrix), o.pivot), o.pivot, m.packed.positions);
    // Turning changes no facet: what repair could not mend stays beyond repair.
    return withSteps(updateTransform(state, o.id, turned), o.id, { ...o.steps, oriented: true });
  }
}

// The model's record of the steps its (new) mesh went through.
function withSteps(s: PlateState, id: string, steps: MeshSteps): PlateState {
  return { ...s, objects: s.objects.map((o) => (o.id === id ? { ...o, steps } : o)) };
}
