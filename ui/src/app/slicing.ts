import { formatDuration, layerChecks, plateRecord } from '../api/routes';
import { ApiError } from '../api/client';
import { sliceDocument } from '../api/document';
import { layerHeight, type IslandStart } from '../layers/stats';
import { normalizeProfile } from '../state/resin';
import type { SupportChoice } from '../state/supports';
import type { PlateState } from '../state/plate';
import type { Notices } from '../ui/feedback';
import type { SupportWork } from '../ui/support-work';
import type { PlateDocument } from './document';
import { plateTitle, safeName } from './plate-files';
import type { EditorService } from './service';
import type { EditorStore } from './store';

// Slicing the plate: the plate's document with the supports that still meet their models, sliced
// on the server in one job (its bar shows the supports being built, its Cancel stops them), then the layer check
// and the print's estimate; and "Support this" for an island the layers show in mid-air.
export class Slicing {
  constructor(
    private readonly store: EditorStore,
    private readonly service: EditorService,
    private readonly notices: Notices,
    private readonly supports: SupportWork,
    private readonly doc: PlateDocument,
    // Shows the result: the layers, and the slice panel scrolled into view.
    private readonly sliced: () => void,
  ) {}

  async run(): Promise<void> {
    const store = this.store;
    if (store.slicing) return;
    const plate = store.committed;
    if (!plate.objects.length) {
      this.notices.info('Open a model first.');
      return;
    }
    const outside = store.outsideIds();
    if (outside.size) {
      this.notices.error(
        new ApiError(
          `${outside.size} model${outside.size > 1 ? 's are' : ' is'} outside the build volume.`,
          0,
          'Move or scale the models shown in orange until they fit, or choose a printer with a larger build volume.',
        ),
      );
      return;
    }
    const left = plate.objects.filter((o) => this.supports.isStale(o));
    if (left.length)
      this.notices.warn(
        `The supports of ${left.map((o) => o.name).join(', ')} no longer meet the model and are left out; regenerate them to print with supports.`,
      );
    const risky = plate.objects.filter((o) => store.health(o.meshUUID)?.SliceRisk);
    if (risky.length) {
      const names = risky.map((o) => o.name).join(', ');
      this.notices.warn(
        `${names} ${risky.length > 1 ? 'have' : 'has'} open edges or inside-out parts: some layers may come out with gaps. Select ${risky.length > 1 ? 'them' : 'it'} and press Repair for a clean print.`,
      );
    }
    const printer = store.printer;
    let profile = store.profile;
    if (profile.HostUUID && `network:${profile.HostUUID}` === printer.key)
      profile = normalizeProfile({ ...profile, ProfileID: profile.HostProfileID }, profile.ProfileID);
    const signature = store.signature();
    store.setSlicing(true);
    try {
      let started = false;
      await this.service.run(
        'Slicing',
        async (t) => {
          t.set(0, 'preparing the plate');
          // The server builds the supports that still meet their models as part of the job.
          await this.doc.syncPlate(plate);
          const zMin = this.lowestPoint(plate);
          if (t.cancelled) throw new ApiError('Slicing was cancelled.', 0, '', true);
          const sliced = await this.service.slice(t, async () => {
            const answer = await sliceDocument(this.doc.id, t.id, t.signal);
            started = true;
            return answer;
          });
          const { path, layerCount, heights } = sliced;
          const xy = Number(printer.config.XYRes) / 1000;
          const y = (Number(printer.config.YRes) || Number(printer.config.XYRes)) / 1000;
          const [record, checks] = await Promise.all([plateRecord(path), layerChecks(path, layerCount)]);
          const faults = record.faults.filter((f) => f.layer >= 1 && f.layer <= layerCount);
          const faulty = faults.map((f) => f.layer);
          if (faulty.length)
            this.notices.info(
              `${faulty.length.toLocaleString()} layer${faulty.length > 1 ? 's have' : ' has'} outlines that do not close (the model has holes), first on layer ${faulty[0]}. They are marked in the layer viewer; repairing the model gives cleaner layers.`,
              10_000,
            );
          store.setSlice({
            path,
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
            document: this.doc.id,
          });
        },
        // Until the layers start, the job builds the models' steps and supports.
        { kind: 'slice', progress: (p) => (started ? null : { percent: (2 * p) / 100, detail: `building the supports ${Math.round(p)} %` }) },
      );
      this.sliced();
    } catch (e) {
      this.notices.error(e, 'Slicing');
    } finally {
      store.setSlicing(false);
    }
  }

  // The plate's lowest point as sliced (layer heights count from it): its models' and their
  // supports' (those that still meet their model).
  private lowestPoint(plate: PlateState): number {
    let z = Infinity;
    for (const o of plate.objects) {
      const b = this.store.worldBounds(o.id);
      if (b) z = Math.min(z, b.min[2]);
      const sb = this.supports.bounds(o);
      if (sb) z = Math.min(z, sb.min[2]);
    }
    return Number.isFinite(z) ? z : 0;
  }

  // "Support this" in the layer viewer: a support point where the island starts, and the
  // supports planned again.
  async supportIsland(island: IslandStart, layer: number, choice: SupportChoice): Promise<void> {
    const s = this.store.slice;
    if (!s) return;
    // The island's underside lies within its first layer: between the layer below's height and its own.
    const z = s.zMin + (layerHeight(Math.max(layer - 1, 0), s.thickness, s.heights) + layerHeight(layer, s.thickness, s.heights)) / 2;
    await this.supports.supportIsland(island.x, island.y, z, choice);
  }
}
