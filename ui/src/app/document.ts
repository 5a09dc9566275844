import { Matrix4, Vector3 } from 'three';
import { newTaskId } from '../api/client';
import { putDocument, type DocumentContents, type DocumentModel } from '../api/document';
import type { PlateObject, PlateState } from '../state/plate';
import { supportsPlacement, type ModelSupports, type SupportPoint } from '../state/supports';
import { composeMatrix } from '../state/transform';
import type { EditorStore } from './store';

// What the server is asked to plan for a model's supports: the configuration and the points
// (null: the planner places them).
export interface SupportsSpec {
  config: unknown;
  points: SupportPoint[] | null;
  baseplate: boolean;
}

// The editor's plate as a document on the server. The document is sent whole whenever it
// differs from what the server holds; it names meshes by their store ids, so no mesh goes up
// again.
export class PlateDocument {
  // One document per page; another for arranging, which packs one model per group of copies.
  readonly id = newTaskId('doc');
  readonly arrangeId = `${this.id}-arrange`;

  constructor(private readonly store: EditorStore) {}

  // The document of the plate `state`; `supports` says what each model's supports are (by
  // default those that still meet their model, as they were planned).
  contents(objects: PlateObject[], supports: (o: PlateObject) => SupportsSpec | null = (o) => this.plannedSupports(o)): DocumentContents {
    const printer = this.store.printer;
    const models: DocumentModel[] = objects.map((o) => {
      const s = supports(o);
      const r = this.store.recipe(o.meshUUID);
      return {
        key: o.id,
        object: r.object,
        matrix: composeMatrix(o.transform, o.pivot).toArray(),
        repair: r.repair,
        hollow: r.hollow,
        holes: r.holes,
        supports: s ? { config: { ...(s.config as object), isOrient: false }, points: s.points } : null,
        baseplate: !!s?.baseplate,
      };
    });
    return { machine: printer.config, profile: this.store.profile, models };
  }

  // Sends the document when the server's copy differs.
  sync(contents: DocumentContents, doc = this.id): Promise<void> {
    return putDocument(doc, contents);
  }

  syncPlate(state: PlateState = this.store.committed): Promise<void> {
    return this.sync(this.contents(state.objects));
  }

  // The supports a model is sliced with: its structure where it still meets the model, asked
  // for as it was planned while the model stands where it was planned (the server finds its
  // result again), else from the planned points carried to where the model stands now.
  plannedSupports(o: PlateObject): SupportsSpec | null {
    const s = o.supports;
    const d = s ? supportsPlacement(s, o.meshUUID, composeMatrix(o.transform, o.pivot)) : null;
    if (!s || !d) return null;
    const cfg = s.choice.cfg;
    if (s.asked !== undefined && isIdentity(d)) return { config: cfg, points: s.asked, baseplate: s.choice.baseplate };
    return { config: cfg, points: carried(s, d), baseplate: s.choice.baseplate };
  }
}

function isIdentity(m: Matrix4): boolean {
  const e = m.elements,
    id = new Matrix4().elements;
  return e.every((v, i) => Math.abs(v - id[i]) < 1e-6);
}

// The planned points carried by the placement change d.
function carried(s: ModelSupports, d: Matrix4): SupportPoint[] {
  return s.answer.points.map((p) => {
    const at = new Vector3(p.X, p.Y, p.Z).applyMatrix4(d);
    const n = new Vector3(p.Nx, p.Ny, p.Nz).transformDirection(d);
    return { ...p, X: at.x, Y: at.y, Z: at.z, Nx: n.x, Ny: n.y, Nz: n.z };
  });
}
