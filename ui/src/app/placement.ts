import { ApiError, newTaskId } from '../api/client';
import { Matrix4 } from 'three';
import { arrangeGroups, between } from '../state/arrange';
import { freeSpot } from '../state/freespot';
import {
  addObject,
  copyName,
  duplicateOf,
  removeObjects,
  select as selectIds,
  selectedObjects,
  updateTransform,
  type PlateObject,
  type PlateState,
} from '../state/plate';
import { fitFactor } from '../state/scaling';
import { decomposeMatrix, identityTransform, keepLift, layOnPlate, type Transform, type Vec3 } from '../state/transform';
import { ask, type Notices } from '../ui/feedback';
import type { PlateDocument } from './document';
import type { EditorService } from './service';
import type { EditorStore, LoadedMesh } from './store';

// Where models go on the plate: new ones into free room, copies beside their original, the
// whole plate packed by the server, and the placement commands of the toolbar and the keys.
export class Placement {
  private arranging = false;

  constructor(
    private readonly store: EditorStore,
    private readonly service: EditorService,
    private readonly doc: PlateDocument,
    private readonly notices: Notices,
    // Draws the plate as it is now and fits the camera to these models.
    private readonly frame: (ids: string[]) => void,
  ) {}

  // New models stand on the plate, in the first free spot from the centre outwards.
  place(uuid: string, meshUUID: string, name: string, m: LoadedMesh): void {
    const b = m.bounds;
    const pivot: Vec3 = [(b.min[0] + b.max[0]) / 2, (b.min[1] + b.max[1]) / 2, (b.min[2] + b.max[2]) / 2];
    const size: Vec3 = [b.max[0] - b.min[0], b.max[1] - b.min[1], b.max[2] - b.min[2]];
    const v = this.store.printer.volume;
    const inside = freeSpot(this.store.takenBounds(), size[0], size[1], v);
    const spot = inside ?? this.freeSpot(size[0], size[1]);
    const transform = { ...identityTransform(), position: [spot[0], spot[1], size[2] / 2] as Vec3 };
    const o: PlateObject = { id: newTaskId('obj'), uuid, meshUUID, name, pivot, transform };
    this.store.commit(addObject(this.store.committed, o));
    // The view takes in the plate with the new model, wherever it landed.
    this.frame(this.store.committed.objects.map((x) => x.id));
    const largest = Math.max(...size);
    const tooLarge = size[0] > v.width || size[1] > v.depth || size[2] > v.height;
    const printer = this.store.printer.title;
    if (largest < 1)
      this.notices.info(`${name} is only ${largest.toFixed(3)} mm across. If it was modelled in metres or inches, scale it up under Placement.`, 8000);
    else if (tooLarge) this.notices.info(`${name} is larger than the build volume of ${printer}. Press Scale to fit under Placement, or turn it.`, 8000);
    else if (!inside)
      this.notices.info(`The plate has no free room for ${name}; it is placed beside the plate, in orange. Arrange packs the plate tightly.`, 8000);
  }

  // Inside the build volume when there is room; otherwise clear of the others beside it, where
  // the model shows as outside.
  private freeSpot(w: number, d: number): [number, number] {
    const taken = this.store.takenBounds();
    const v = this.store.printer.volume;
    return freeSpot(taken, w, d, v) ?? freeSpot(taken, w, d, { ...v, width: v.width * 10 + w, depth: v.depth * 10 + d }) ?? [0, 0];
  }

  duplicateSelected(): void {
    const sel = selectedObjects(this.store.committed);
    if (!sel.length) return;
    let state = this.store.committed;
    const added: string[] = [];
    const taken = this.store.takenBounds(state);
    let crowded = 0;
    for (const o of sel) {
      const b = this.store.worldBounds(o.id);
      if (!b) continue;
      // The free spot nearest to the original, inside the build volume; on a full plate the copy
      // goes beside the original, outside, and the user is told.
      const w = b.max[0] - b.min[0],
        d = b.max[1] - b.min[1];
      const centre: [number, number] = [(b.min[0] + b.max[0]) / 2, (b.min[1] + b.max[1]) / 2];
      const spot = freeSpot(taken, w, d, this.store.printer.volume, centre);
      if (!spot) crowded++;
      const shift: [number, number] = spot ? [spot[0] - centre[0], spot[1] - centre[1]] : [w + 5, 0];
      const copy = duplicateOf(o, newTaskId('obj'), crypto.randomUUID(), shift);
      taken.push({ min: [b.min[0] + shift[0], b.min[1] + shift[1], b.min[2]], max: [b.max[0] + shift[0], b.max[1] + shift[1], b.max[2]] });
      state = addObject(state, copy);
      added.push(copy.id);
      this.service.recordCopy(copy.uuid, copy.meshUUID, copy.name);
    }
    this.store.commit(selectIds(state, added));
    if (crowded)
      this.notices.info(
        `The plate has no free spot for ${crowded > 1 ? `${crowded} of the copies` : 'the copy'}; it is shown in orange beside the original. Arrange packs the plate tightly.`,
        8000,
      );
  }

  deleteSelected(): void {
    const ids = this.store.committed.selected;
    if (ids.length) this.store.commit(removeObjects(this.store.committed, ids));
  }

  layOnPlateSelected(): void {
    let state = this.store.committed;
    for (const o of selectedObjects(state)) {
      const m = this.store.mesh(o.meshUUID);
      if (m) state = updateTransform(state, o.id, layOnPlate(o.transform, o.pivot, m.packed.positions));
    }
    if (state !== this.store.committed) this.store.commit(state);
  }

  // The selected models as large as the printer takes them (proportions kept), standing on the
  // plate in its middle; one undo step.
  scaleToFitSelected(): void {
    let state = this.store.committed;
    const sel = selectedObjects(state);
    if (!sel.length) {
      this.notices.info('Select a model first.');
      return;
    }
    const v = this.store.printer.volume;
    const said: string[] = [];
    for (const o of sel) {
      const b = this.store.worldBounds(o.id);
      const m = this.store.mesh(o.meshUUID);
      if (!b || !m) continue;
      const f = fitFactor([b.max[0] - b.min[0], b.max[1] - b.min[1], b.max[2] - b.min[2]], v);
      let t: Transform = { ...o.transform, scale: o.transform.scale.map((k) => k * f) as Vec3 };
      t = layOnPlate(t, o.pivot, m.packed.positions);
      const nb = this.store.worldBounds(o.id, t);
      if (nb) t = { ...t, position: [t.position[0] - (nb.min[0] + nb.max[0]) / 2, t.position[1] - (nb.min[1] + nb.max[1]) / 2, t.position[2]] };
      state = updateTransform(state, o.id, t);
      said.push(`${o.name} to ${Math.round(Math.abs(t.scale[0]) * 100)} %`);
    }
    if (!said.length) return;
    this.store.commit(state);
    this.frame(sel.map((o) => o.id));
    this.notices.info(`Scaled to fit ${this.store.printer.title}: ${said.join(', ')}.`, 6000);
  }

  centerSelected(): void {
    let state = this.store.committed;
    const sel = selectedObjects(state);
    const boxes = sel.map((o) => this.store.worldBounds(o.id)).filter((b) => !!b);
    if (!boxes.length) return;
    const cx = (Math.min(...boxes.map((b) => b.min[0])) + Math.max(...boxes.map((b) => b.max[0]))) / 2;
    const cy = (Math.min(...boxes.map((b) => b.min[1])) + Math.max(...boxes.map((b) => b.max[1]))) / 2;
    for (const o of sel) {
      const p = o.transform.position;
      state = updateTransform(state, o.id, { ...o.transform, position: [p[0] - cx, p[1] - cy, p[2]] });
    }
    this.store.commit(state);
  }

  // Packs every model on the plate, in as many copies as the user asks, as tightly as the
  // packer can; the models move to their places and the whole change is one undo step.
  async arrange(): Promise<void> {
    const plate = this.store.committed;
    if (!plate.objects.length) {
      this.notices.info('Open a model first.');
      return;
    }
    if (this.arranging) return;
    const groups = arrangeGroups(plate.objects);
    const v = await ask(
      'Arrange',
      groups.map((g, i) => ({ name: `copies${i}`, label: `Copies of ${g.objects[0].name}`, value: String(g.objects.length) })),
      'Arrange',
      'The models are packed tightly on the plate, at least 5 mm apart. Copies share their model.',
    );
    if (!v) return;
    const counts = groups.map((_, i) => Number(v[`copies${i}`]));
    if (counts.some((n) => !Number.isInteger(n) || n < 1 || n > 500)) {
      this.notices.error(new ApiError('Copies must be a whole number from 1 to 500.', 0, 'Enter how many copies of each model the plate should hold.'));
      return;
    }
    this.arranging = true;
    try {
      // One model per group in a document of its own, each with its copies; the server packs
      // the meshes it holds.
      const keys = groups.map((_, i) => `g${i}`);
      const reps = groups.map((g, i) => ({ ...g.objects[0], id: keys[i] }));
      await this.doc.sync(
        this.doc.contents(reps, () => null),
        this.doc.arrangeId,
      );
      const answer = await this.service.arrange(this.doc.arrangeId, Object.fromEntries(keys.map((k, i) => [k, counts[i]])));
      // The plate may have changed meanwhile; the layout belongs to the plate it was made for.
      if (this.store.committed !== plate) throw new ApiError('The plate changed while it was being arranged.', 0, 'Arrange again.');
      const from = new Map<string, Transform>();
      const objects: PlateObject[] = plate.objects.filter((o) => !groups.some((g) => g.objects.includes(o)));
      groups.forEach((g, k) => {
        const first = g.objects[0];
        const positions = this.store.mesh(first.meshUUID)!.packed.positions;
        // Each new copy is named after the one before it: "head (2)", "head (3)", …
        let last = g.objects[g.objects.length - 1].name;
        for (let j = 0; j < counts[k]; j++) {
          const existing = g.objects[j];
          if (!existing) last = copyName(last);
          const o: PlateObject = existing ?? { ...first, id: newTaskId('obj'), uuid: crypto.randomUUID(), name: last };
          if (!existing) this.service.recordCopy(o.uuid, o.meshUUID, o.name);
          from.set(o.id, (existing ?? first).transform);
          const packed = decomposeMatrix(new Matrix4().fromArray(answer.matrices[keys[k]][j]), o.pivot);
          // A supported model keeps its lift, so its supports (turned and moved with it) still meet
          // it; the others stand on the plate.
          objects.push({ ...o, transform: o.supports ? keepLift(o.transform, packed, o.pivot, positions) : layOnPlate(packed, o.pivot, positions) });
        }
      });
      await this.animateTo(objects, from);
      this.store.commit({ objects, selected: [] });
      if (answer.fit < answer.copies) {
        this.notices.info(
          `${answer.fit} of ${answer.copies} copies fit on the plate of ${this.store.printer.title}. The others are shown in orange; arrange fewer copies or choose a larger printer.`,
          12_000,
        );
      }
    } catch (e) {
      this.notices.error(e, 'Arranging');
    } finally {
      this.arranging = false;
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
        const state: PlateState = {
          objects: objects.map((o) => ({ ...o, transform: between(from.get(o.id) ?? o.transform, o.transform, ease) })),
          selected: [],
        };
        this.store.preview(state);
        if (k < 1) requestAnimationFrame(frame);
        else resolve();
      };
      requestAnimationFrame(frame);
    });
  }
}
