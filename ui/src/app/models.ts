import { ApiError, newTaskId } from '../api/client';
import { healthProblems } from '../state/health';
import { replaceByPieces, replaceMesh, selectedObjects, type MeshSteps, type PlateObject, type PlateState } from '../state/plate';
import { layOnPlate, type Transform, type Vec3 } from '../state/transform';
import type { Notices } from '../ui/feedback';
import type { Placement } from './placement';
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
      const { raw, report } = await this.service.repair(o.name, m, holeEdges);
      if (report.kept) {
        // The repaired mesh was worse than the model: the model stays as it is.
        this.notices.warn(`${o.name}: ${report.message || 'repair would make the model worse; it is kept as it was'}.`);
        return state;
      }
      const stored = await this.service.storeMesh(raw);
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

  splitSelected(): void {
    void this.meshOperation('Splitting', async (o, state) => {
      const m = this.store.mesh(o.meshUUID);
      if (!m) return state;
      const pieces = await this.service.split(o.name, m);
      if (!pieces.length) {
        this.notices.info(`${o.name} is one piece; there is nothing to split.`);
        return state;
      }
      const objects: PlateObject[] = [];
      const { steps: _steps, ...model } = o;
      for (const [i, raw] of pieces.entries()) {
        const stored = await this.service.storeMesh(raw);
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

  async orientObject(o: PlateObject, state: PlateState, threshold?: number, suppdiam?: number): Promise<PlateState> {
    // Only orientations that fit the printer compete; the mesh is turned at its own size.
    const printer = this.store.printer;
    const v = printer.volume,
      k = Math.max(...o.transform.scale.map(Math.abs)) || 1;
    const volume = { width: v.width / k, depth: v.depth / k, height: v.height / k };
    const { raw, fits } = await this.service.orient(o.name, o.meshUUID, volume, threshold, suppdiam);
    if (fits === false)
      this.notices.warn(
        `No orientation of ${o.name} fits the build volume of ${printer.title}; it is turned to need the least support. Scale it down to print it.`,
      );
    const stored = await this.service.storeMesh(raw);
    const b = stored.mesh.bounds;
    const pivot: Vec3 = [(b.min[0] + b.max[0]) / 2, (b.min[1] + b.max[1]) / 2, (b.min[2] + b.max[2]) / 2];
    // The turned mesh carries the rotation; the model keeps its spot and size and lands on the plate.
    const t: Transform = { ...o.transform, rotation: [0, 0, 0] };
    const next = replaceMesh(state, o.id, stored.uuid, pivot, layOnPlate(t, pivot, stored.mesh.packed.positions));
    // Turning changes no facet: what repair could not mend stays beyond repair.
    return withSteps(next, o.id, { ...(this.store.repaired(o.meshUUID) || o.steps?.repaired ? { repaired: true } : {}), oriented: true });
  }
}

// The model's record of the steps its (new) mesh went through.
function withSteps(s: PlateState, id: string, steps: MeshSteps): PlateState {
  return { ...s, objects: s.objects.map((o) => (o.id === id ? { ...o, steps } : o)) };
}
