// Undo and redo over whole snapshots of the plate. Snapshots are small (names, ids and
// placements; meshes stay in the mesh cache), so keeping whole states is simpler and safer than
// inverse commands. Consecutive changes with the same merge key (typing digits into one field,
// one drag of the gizmo) become one step.
export class History<T> {
  private past: T[] = [];
  private future: T[] = [];
  private lastKey: string | null = null;

  constructor(
    private present: T,
    private readonly limit = 200,
  ) {}

  get current(): T {
    return this.present;
  }

  get canUndo(): boolean {
    return this.past.length > 0;
  }

  get canRedo(): boolean {
    return this.future.length > 0;
  }

  // Records a new state. With a merge key equal to the previous push's, the previous step is
  // replaced instead of a new one being added.
  push(next: T, mergeKey: string | null = null): void {
    if (next === this.present) return;
    if (mergeKey === null || mergeKey !== this.lastKey || this.past.length === 0) {
      this.past.push(this.present);
      if (this.past.length > this.limit) this.past.shift();
    }
    this.present = next;
    this.future = [];
    this.lastKey = mergeKey;
  }

  // Replaces the current state without making it a step (selection changes, loading).
  replace(next: T): void {
    this.present = next;
    this.lastKey = null;
  }

  reset(state: T): void {
    this.past = [];
    this.future = [];
    this.present = state;
    this.lastKey = null;
  }

  undo(): T | null {
    const prev = this.past.pop();
    if (prev === undefined) return null;
    this.future.push(this.present);
    this.present = prev;
    this.lastKey = null;
    return prev;
  }

  redo(): T | null {
    const next = this.future.pop();
    if (next === undefined) return null;
    this.past.push(this.present);
    this.present = next;
    this.lastKey = null;
    return next;
  }
}
