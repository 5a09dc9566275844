import { ApiError, newTaskId } from '../api/client';
import { encodePacked } from '../mesh/packed';
import { decodePlateFile, encodePlateFile, type PlateFileObject } from '../state/platefile';
import { pruneMeshes } from '../state/meshcache';
import { parseSteps, type PlateObject } from '../state/plate';
import { parseHollow } from '../state/hollow';
import { parseModelSupports } from '../state/supports';
import { adoptResin } from '../state/settings';
import { formatBytes, saveBlob } from '../ui/dom';
import type { Notices } from '../ui/feedback';
import type { PlateKeeper } from './keeper';
import { PLATE_EXTENSION } from './models';
import type { EditorService } from './service';
import type { EditorStore } from './store';

// The plate as a file (.stwplate, with its meshes, printer and resin) and as the browser kept
// it from the last session.
export class PlateFiles {
  constructor(
    private readonly store: EditorStore,
    private readonly service: EditorService,
    private readonly notices: Notices,
    private readonly keeper: PlateKeeper,
    private readonly frame: (ids: string[]) => void,
  ) {}

  // The plate file is a download: the browser's own save dialog (or its downloads folder)
  // decides where it goes.
  save(): void {
    const plate = this.store.committed;
    if (!plate.objects.length) {
      this.notices.info('The plate is empty; there is nothing to save.');
      return;
    }
    try {
      const meshIds = [...new Set(plate.objects.map((o) => o.meshUUID))];
      const objects: PlateFileObject[] = plate.objects.map((o) => {
        const repaired = this.store.repaired(o.meshUUID),
          oriented = this.store.oriented(o.meshUUID);
        return {
          name: o.name,
          pivot: o.pivot,
          transform: o.transform,
          mesh: meshIds.indexOf(o.meshUUID),
          // Supports name the mesh by its place in the file; it gets a new id when opened.
          ...(o.supports ? { supports: { ...o.supports, meshUUID: String(meshIds.indexOf(o.supports.meshUUID)) } } : {}),
          ...(o.hollow ? { hollow: o.hollow } : {}),
          ...(repaired || oriented ? { steps: { repaired, oriented } } : {}),
        };
      });
      const printer = this.store.printer;
      const bytes = encodePlateFile(
        objects,
        meshIds.map((u) => this.store.mesh(u)!.raw),
        { printer: { key: printer.key, title: printer.title }, resin: this.store.profile },
      );
      const name = `${safeName(plateTitle(plate.objects))}.${PLATE_EXTENSION}`;
      saveBlob(new Blob([bytes], { type: 'application/octet-stream' }), name);
      this.notices.info(`Saved ${name} (${formatBytes(bytes.byteLength)}) to your downloads, with the printer and the resin.`);
    } catch (e) {
      this.notices.error(e, 'Saving the plate');
    }
  }

  // A plate file takes the place of the plate in one step that Undo takes back; its printer
  // and resin become the chosen ones.
  async open(bytes: ArrayBuffer, name: string): Promise<void> {
    const t = this.service.tasks.start(`Opening ${name}`);
    t.set(null);
    try {
      const file = decodePlateFile(bytes);
      // Each mesh is stored again so the server knows it; the new ids replace the saved ones.
      const ids = await Promise.all(file.meshes.map(async (m) => (await this.service.storeMesh(encodePacked(m.indices, m.positions))).uuid));
      const objects: PlateObject[] = file.objects.map((o) => {
        const supports = o.supports ? parseModelSupports(o.supports) : null;
        const planned = supports ? ids[Number(supports.meshUUID)] : undefined;
        const hollow = o.hollow ? parseHollow(o.hollow) : null;
        const steps = parseSteps(o.steps);
        return {
          id: newTaskId('obj'),
          uuid: ids[o.mesh],
          meshUUID: ids[o.mesh],
          name: String(o.name || 'Model'),
          pivot: o.pivot,
          transform: o.transform,
          ...(supports && planned ? { supports: { ...supports, meshUUID: planned } } : {}),
          ...(hollow ? { hollow } : {}),
          ...(steps ? { steps } : {}),
        };
      });
      const notes: string[] = [];
      let settings = this.store.settings;
      if (file.printer && file.printer.key !== settings.printer) {
        if (this.store.knowsPrinter(file.printer.key)) settings = { ...settings, printer: file.printer.key };
        else notes.push(`Its printer, ${file.printer.title}, is not known here; the plate stays on ${this.store.printer.title}.`);
      }
      if (file.resin) settings = adoptResin(settings, file.resin);
      if (settings !== this.store.settings) this.store.updateSettings(settings);
      this.store.commit({ objects, selected: [] });
      this.frame(objects.map((o) => o.id));
      this.notices.info(
        [
          `Opened ${name}: ${objects.length} model${objects.length === 1 ? '' : 's'} on ${this.store.printer.title} with ${this.store.profile.Title}. Undo brings back the plate before.`,
          ...notes,
        ].join(' '),
        8000,
      );
    } catch (e) {
      this.notices.error(e, `Opening ${name}`);
    } finally {
      t.done();
    }
  }

  // Puts back the plate of the last session, with the meshes the server or the browser still has.
  async restore(): Promise<void> {
    const saved = await this.keeper.load();
    if (!saved.objects.length) {
      void pruneMeshes(new Set());
      return;
    }
    const t = this.service.tasks.start('Restoring the plate of your last session');
    const ids = [...new Set(saved.objects.map((o) => o.meshUUID))];
    const missing = await this.service.restoreMeshes(ids, (done) => t.set((done / ids.length) * 100));
    t.done();
    const objects = saved.objects.filter((o) => !missing.has(o.meshUUID));
    this.store.reset({ objects, selected: [] });
    void pruneMeshes(new Set(objects.map((o) => o.meshUUID)));
    if (missing.size) {
      const lost = saved.objects.length - objects.length;
      this.notices.error(new ApiError(`${lost} model${lost > 1 ? 's' : ''} of your last session could not be restored.`, 0, 'Open the model files again.'));
    }
    this.frame(objects.map((o) => o.id));
  }
}

// What a plate is called in file names: its first model, and how many more there are.
export function plateTitle(objects: PlateObject[]): string {
  const first = objects[0]?.name ?? 'plate';
  return objects.length > 1 ? `${first} and ${objects.length - 1} more` : first;
}

export function safeName(s: string): string {
  return s.replace(/[\\/:*?"<>|]+/g, '_').slice(0, 80) || 'plate';
}
