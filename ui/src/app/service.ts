import {
  machineCatalogue,
  meshHealth,
  meshOf,
  openedFile,
  parseHealth,
  parseModel,
  printerList,
  repairMesh,
  sliceProgress,
  splitMesh,
  storeHas,
  storeObject,
  takeOpenedFiles,
  type MeshHealth,
  type ObjectRecord,
  type RepairReport,
  type SliceProgress,
  type SliceStart,
} from '../api/routes';
import { adviceForCode, ApiError, sleep } from '../api/client';
import { arrangeDocument, documentCups, documentHealth, documentMesh, runStep, splitModel, type DocumentArrangement, type StepAnswer } from '../api/document';
import type { Pocket } from '../state/cups';
import { edgeHealth } from '../mesh/edge-health';
import type { PlateObject, PlateState } from '../state/plate';
import type { PlateDocument } from './document';
import { cacheMesh, cachedMesh } from '../state/meshcache';
import type { Notices, Tasks } from '../ui/feedback';
import type { LoadedMesh, EditorStore, MeshRecipe } from './store';
import { poll, runTask, type RunningTask, type RunOptions } from './task-runner';

// Every call the editor makes to the server for its plate goes through here: uploads, the meshes
// it draws, the operations that make new meshes, packing and slicing, each long one under a task
// (progress and cancel) of the one task runner. What comes back is put into the store.
export class EditorService {
  private readonly healthPending = new Set<string>();

  constructor(
    private readonly store: EditorStore,
    readonly tasks: Tasks,
    private readonly notices: Notices,
  ) {}

  run<T>(label: string, work: (task: RunningTask) => Promise<T>, opts?: RunOptions): Promise<T> {
    return runTask(this.tasks, label, work, opts);
  }

  // ---- Models and meshes ---------------------------------------------------------------------

  // Uploads a model file (the server reads it) and loads the mesh it made. The bar shows the
  // upload, then the server's reading, then the mesh coming back.
  async openModel(file: File, name: string): Promise<{ uuid: string; mesh: LoadedMesh }> {
    let uploaded = false;
    return this.run(
      `Opening ${file.name}`,
      async (task) => {
        task.set(0, 'uploading');
        const rec = await parseModel(file, { UUID: '', UIStore: JSON.stringify({ name }) }, task.id, {
          signal: task.signal,
          onProgress: (n, total) => {
            if (total) task.set((n / total) * 50, 'uploading');
            if (total && n >= total) uploaded = true;
          },
        });
        uploaded = true;
        const empty = () =>
          new ApiError(
            `${file.name} holds no triangles Stiltwork could read.`,
            0,
            'Check the file in your modelling program and export it again, preferably as binary STL.',
          );
        // An STL without triangles is stored as an empty model: there is no mesh to fetch.
        if (rec.Health && rec.Health.Facets === 0) throw empty();
        task.set(95, 'loading the mesh');
        const raw = await meshOf(rec.UUID, `Opening ${file.name}`);
        const mesh = this.store.addMesh(rec.UUID, raw);
        if (mesh.packed.indices.length === 0) {
          this.store.dropMesh(rec.UUID);
          throw empty();
        }
        void cacheMesh(rec.UUID, raw);
        if (rec.Health) this.store.setHealth(rec.UUID, rec.Health);
        return { uuid: rec.UUID, mesh };
      },
      { kind: 'parse', progress: (p) => (uploaded ? { percent: 50 + p * 0.45, detail: 'reading the model' } : null) },
    );
  }

  // A mesh made here or on the server, stored and loaded like an opened model.
  async storeMesh(raw: ArrayBuffer): Promise<{ uuid: string; mesh: LoadedMesh }> {
    const rec = await storeObject({ UUID: '' }, raw);
    const mesh = this.store.addMesh(rec.UUID, raw);
    void cacheMesh(rec.UUID, raw);
    return { uuid: rec.UUID, mesh };
  }

  // A mesh made in the plate's document from another by the steps of `recipe`: the document
  // takes the model with the recipe, runs its steps up to `step` on the server, and the mesh
  // comes back to be drawn, under a new id that names the recipe. Answers the step's answer too.
  async derive(
    label: string,
    doc: PlateDocument,
    state: PlateState,
    o: PlateObject,
    recipe: MeshRecipe,
    step: 'repair' | 'hollow' | 'drill',
    kind = 'mesh',
  ): Promise<{ uuid: string; mesh: LoadedMesh; answer: StepAnswer }> {
    const uuid = crypto.randomUUID();
    this.store.setRecipe(uuid, recipe);
    await doc.sync(doc.contents(state.objects.map((x) => (x.id === o.id ? { ...x, meshUUID: uuid } : x))));
    const answer = await this.run(label, (t) => runStep(doc.id, o.id, step, t.id, label, t.signal), { kind });
    const raw = await documentMesh(doc.id, o.id, step, label);
    const mesh = this.store.addMesh(uuid, raw);
    void cacheMesh(uuid, raw);
    // Its health: the server checks a repaired mesh; later steps' meshes are counted here.
    const health = step === 'repair' ? parseHealth(await documentHealth(doc.id, o.id).catch(() => null)) : edgeHealth(mesh.packed);
    if (health) this.store.setHealth(uuid, health);
    return { uuid, mesh, answer };
  }

  // The pieces of a model the document holds (after its repair), stored on the server and
  // loaded to be drawn.
  async splitInDocument(label: string, doc: PlateDocument, state: PlateState, o: PlateObject): Promise<{ uuid: string; mesh: LoadedMesh }[]> {
    await doc.sync(doc.contents(state.objects));
    const ids = await this.run(label, (t) => splitModel(doc.id, o.id, t.id, t.signal));
    return Promise.all(
      ids.map(async (uuid) => {
        const raw = await meshOf(uuid, label);
        const mesh = this.store.addMesh(uuid, raw);
        void cacheMesh(uuid, raw);
        return { uuid, mesh };
      }),
    );
  }

  // The cups and traps of a model as it stands on the plate, checked in the plate's document.
  async cupsInDocument(label: string, doc: PlateDocument, state: PlateState, o: PlateObject): Promise<Pocket[]> {
    await doc.sync(doc.contents(state.objects));
    return this.run(label, (t) => documentCups(doc.id, o.id, t.id, label, t.signal), { kind: 'cup' });
  }

  // A store record of its own for a copy that shares another model's mesh (no second upload),
  // so server operations by the copy's id work.
  recordCopy(uuid: string, meshUUID: string, name: string): void {
    void storeObject({ UUID: uuid, MeshUUID: meshUUID, UIStore: JSON.stringify({ name }) } as ObjectRecord).catch(() => undefined);
  }

  // Loads the meshes of a restored plate: from the server's object store, or, when the server
  // has started again since, from the browser's copy, stored again under the same ids. Answers
  // the ids that could not be loaded.
  async restoreMeshes(ids: string[], each: (done: number) => void): Promise<Set<string>> {
    const missing = new Set<string>();
    let done = 0;
    await Promise.all(
      ids.map(async (u) => {
        try {
          let raw: ArrayBuffer;
          if (await storeHas(u)) {
            raw = await meshOf(u);
          } else {
            const copy = await cachedMesh(u);
            if (!copy) throw new Error('gone');
            await storeObject({ UUID: u }, copy);
            raw = copy;
          }
          this.store.addMesh(u, raw);
        } catch {
          missing.add(u);
        }
        each(++done);
      }),
    );
    return missing;
  }

  // Models restored from an earlier session, or made by repair, split and orientation, are
  // checked once their mesh is stored.
  async ensureHealth(meshUUID: string): Promise<void> {
    if (this.store.health(meshUUID) || this.healthPending.has(meshUUID) || !this.store.mesh(meshUUID)) return;
    this.healthPending.add(meshUUID);
    try {
      const h = await meshHealth(meshUUID);
      if (h) this.store.setHealth(meshUUID, h);
    } catch {
      // The check only informs; the model works without it.
    } finally {
      this.healthPending.delete(meshUUID);
    }
  }

  async healthOf(meshUUID: string): Promise<MeshHealth | undefined> {
    await this.ensureHealth(meshUUID);
    // A check already under way for the mesh ends soon: wait for its answer.
    for (let i = 0; i < 100 && this.healthPending.has(meshUUID); i++) await sleep(100);
    return this.store.health(meshUUID);
  }

  // ---- Operations that make new meshes -----------------------------------------------------------

  repair(name: string, m: LoadedMesh, holeEdges: number): Promise<{ raw: ArrayBuffer; report: RepairReport }> {
    return this.run(`Repairing ${name}`, (t) => repairMesh(m.raw, { taskId: t.id, signal: t.signal, holeEdges }));
  }

  split(name: string, m: LoadedMesh): Promise<ArrayBuffer[]> {
    return this.run(`Splitting ${name}`, (t) => splitMesh(m.raw, { taskId: t.id, signal: t.signal }));
  }

  // Packs the models of a document (each standing as placed) in as many copies as asked.
  arrange(doc: string, copies: Record<string, number>): Promise<DocumentArrangement> {
    return this.run(
      'Arranging',
      (t) => {
        t.set(0, 'packing');
        return arrangeDocument(doc, copies, t.id);
      },
      { kind: 'tight', progress: (p) => ({ percent: p, detail: 'packing' }) },
    );
  }

  // ---- Slicing --------------------------------------------------------------------------------

  // Starts slicing under the task's id (`start` asks for it) and follows the job until it ends: the
  // server reports its state, so a finished job is shown at once and a failed one with its
  // reason. Answers where the layers are, how many, and the adaptive layer heights, if any.
  async slice(task: RunningTask, start: () => Promise<SliceStart>): Promise<{ path: string; layerCount: number; heights: number[] | null }> {
    const started = await start();
    const layerCount = Number(started.layerCount) || 0;
    if (!started.path || layerCount < 1)
      throw new ApiError('Slicing gave no layers.', 0, 'Check that the models are not flat and that the layer height is set, then slice again.');
    let heights: number[] | null = null;
    let failure: ApiError | null = null;
    await poll(
      () => sliceProgress(task.id),
      (p: SliceProgress) => {
        if (Array.isArray(p.thicknesses) && p.thicknesses.length === layerCount) heights = p.thicknesses.map(Number);
        const done = Number(p.layerID) || 0;
        const percent = Number(p.percentage) || 0;
        task.set(Math.min(99, 2 + percent * 0.97), `layer ${Math.min(done, layerCount).toLocaleString()} of ${layerCount.toLocaleString()}`);
        failure = sliceOutcome(p);
        return p.state === 'done' || failure !== null;
        // A busy or restarting server may miss an answer; ten seconds of silence is an error.
      },
      { stop: () => task.cancelled, misses: 40 },
    );
    if (failure) throw failure;
    if (task.cancelled) throw new ApiError('Slicing was cancelled.', 0, '', true);
    return { path: started.path, layerCount, heights };
  }

  // ---- Printers and the desktop ---------------------------------------------------------------

  async refreshPrinters(): Promise<void> {
    this.store.setPrinters(await printerList());
  }

  async refreshCatalogue(): Promise<void> {
    const catalogue = await machineCatalogue();
    if (!catalogue) throw new Error('The printer list could not be fetched from the editor.');
    this.store.setCatalogue(catalogue);
  }

  // Opens the files the desktop hands to the editor (its command line, a second start, "Open
  // with" in a file manager) as if they had been picked with Open.
  async followDesktopFiles(open: (files: File[]) => Promise<void>): Promise<never> {
    for (;;) {
      try {
        const entries = await takeOpenedFiles(25);
        const files = await Promise.all(
          entries.map((e) =>
            openedFile(e).catch((err) => {
              this.notices.error(err, `Opening ${e.name}`);
              return null;
            }),
          ),
        );
        await open(files.filter((f): f is File => !!f));
      } catch {
        // The server is gone or restarting; ask again in a moment.
        await sleep(2000);
      }
    }
  }
}

// The end of a slicing job as an error, or null while it runs or when it is done.
function sliceOutcome(p: SliceProgress): ApiError | null {
  switch (p.state) {
    case 'failed':
      if (p.code === 'canceled') return new ApiError('Slicing was cancelled.', 0, '', true);
      return new ApiError(
        `Slicing failed: ${p.error || 'the server gave no reason'}.`,
        0,
        sliceFailureAdvice(p.error ?? '') ?? (p.code ? adviceForCode(p.code, 'Slicing') : 'Check the printer and the resin settings, then slice again.'),
      );
    case 'cancelled':
      return new ApiError('Slicing was cancelled.', 0, '', true);
    case 'none':
      return new ApiError('The server no longer knows this slicing job.', 0, 'It was probably restarted; slice again.');
    default:
      return null;
  }
}

// The advice for the layer errors whose cause the user can name exactly (the printer's screen,
// an empty model); null for the others, which the code's advice covers.
function sliceFailureAdvice(error: string): string | null {
  if (/renderer|canvas|divisible/i.test(error))
    return "The printer's screen size does not suit its display mode; check the printer's configuration, then slice again.";
  if (/nothing to slice|empty|could not be read/i.test(error)) return 'The model has no usable triangles; open it again or repair it, then slice again.';
  return null;
}
