import type { MeshHealth, NetworkPrinter } from '../api/routes';
import type { LoadedMesh, MeshRecipe, PrinterChoice, SliceResult, Topic } from '../app/store';
import type { Bounds } from '../mesh/packed';
import type { Pocket } from '../state/cups';
import type { CatalogueMachine } from '../state/machines';
import type { PlateObject, PlateState } from '../state/plate';
import type { ResinProfile } from '../state/resin';
import type { Settings } from '../state/settings';
import type { Transform } from '../state/transform';
import type { Notices, Tasks } from './feedback';

export type { LoadedMesh, PrinterChoice, SliceResult } from '../app/store';

// The editor's shared state and actions, as the panels see them.
export interface Editor {
  readonly plate: PlateState;
  readonly settings: Settings;
  readonly catalogue: CatalogueMachine[];
  readonly printers: NetworkPrinter[];
  readonly printer: PrinterChoice;
  readonly profile: ResinProfile;
  readonly slice: SliceResult | null;
  readonly sliceStale: boolean;
  readonly slicing: boolean;
  readonly notices: Notices;
  readonly tasks: Tasks;

  mesh(meshUUID: string): LoadedMesh | undefined;
  // The health check of a mesh; undefined while it is being checked.
  health(meshUUID: string): MeshHealth | undefined;
  // The health check of a mesh once it is there (undefined when it cannot be checked).
  healthOf(meshUUID: string): Promise<MeshHealth | undefined>;
  // The mesh came out of Repair: what its health check still finds, repair cannot mend.
  repaired(meshUUID: string): boolean;
  // The mesh came out of Auto-orient.
  oriented(meshUUID: string): boolean;
  outsideIds(): Set<string>;
  overlapIds(): Set<string>;
  worldBounds(id: string, t?: Transform): Bounds | null;

  commit(next: PlateState, mergeKey?: string | null): void;
  preview(next: PlateState): void;
  select(ids: string[]): void;
  undo(): void;
  redo(): void;

  openFiles(files: File[]): void;
  chooseFiles(): void;
  duplicateSelected(): void;
  deleteSelected(): void;
  layOnPlateSelected(): void;
  // holeEdges: the longest hole to close (0: the default 50 edges).
  repairSelected(holeEdges?: number): void;
  splitSelected(): void;
  orientSelected(): void;
  // Turns one model to need the least support (with the given overhang threshold and support
  // diameter) and lays it on the plate; answers the state with the turned model.
  orientObject(o: PlateObject, state: PlateState, threshold?: number, suppdiam?: number): Promise<PlateState>;
  // Calls fn after any change of the topics (at most once per turn of the event loop).
  on(topics: readonly Topic[], fn: () => void): void;
  // A panel's own state changed (an operation started or ended, a mode): views that follow
  // the work are told.
  render(): void;
  // How the server makes the mesh in the plate's document.
  recipe(meshUUID: string): MeshRecipe;
  // Has the plate's document make the model's mesh by `recipe` up to `step` and loads it.
  deriveMesh(label: string, o: PlateObject, recipe: MeshRecipe, step: 'hollow' | 'drill'): Promise<{ uuid: string; mesh: LoadedMesh }>;
  // Has the plate's document check the model, as it stands, for cups and traps.
  cupsOf(label: string, o: PlateObject): Promise<Pocket[]>;
  // Stores a mesh made on the server and loads it like an opened model.
  storeMesh(raw: ArrayBuffer): Promise<{ uuid: string; mesh: LoadedMesh }>;
  centerSelected(): void;
  scaleToFitSelected(): void;

  updateSettings(change: Partial<Settings>): void;
  refreshPrinters(): Promise<void>;
  // Fetches the machine catalogue again (after a printer of the user's own came or went).
  refreshCatalogue(): Promise<void>;

  startSlice(): void;
  // Shows the layer viewer (at a layer, counted from 1) or the models.
  showLayers(show: boolean, layer?: number): void;
}
