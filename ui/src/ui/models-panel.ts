import { selectedObjects, updateTransform, renameObject, type PlateObject } from '../state/plate';
import { keepLift, tidy, type Transform } from '../state/transform';
import type { MeshHealth } from '../api/routes';
import { healthSummary } from '../state/health';
import { button, clear, h, icon } from './dom';
import type { Editor } from './editor';

// The plate's models: the list with selection, duplicate and delete, and the placement of the
// selected model as typed numbers.
export class ModelsPanel {
  readonly el: HTMLElement;
  private readonly list = h('ul', { class: 'object-list', role: 'listbox', 'aria-label': 'Models on the plate', 'aria-multiselectable': 'true' });
  private readonly empty: HTMLElement;
  private readonly actions: HTMLElement;
  private readonly placement: Placement;
  private readonly health = h('div', { class: 'health', 'aria-live': 'polite' });
  // The model whose name is being edited: the list is drawn again on every change (a click
  // selects and redraws), so the field is part of the drawing, not patched into an old one.
  private renaming: { id: string; input: HTMLInputElement } | null = null;

  constructor(private readonly ed: Editor) {
    // The list follows the models, their meshes' health and the printer's volume.
    ed.on(['plate', 'meshes', 'settings', 'work'], () => this.update());
    this.empty = h(
      'div',
      { class: 'empty' },
      icon('cube'),
      h('p', {}, 'No models yet.'),
      button('Open a model…', () => ed.chooseFiles(), { icon: 'open', cls: 'primary' }),
      h('p', { class: 'muted small' }, 'STL, OBJ or 3MF. You can also drop files anywhere on the window.'),
    );
    this.actions = h(
      'div',
      { class: 'row tight actions-row' },
      button('Duplicate', () => ed.duplicateSelected(), { icon: 'copy', title: 'Duplicate (Ctrl+D)' }),
      button('Delete', () => ed.deleteSelected(), { icon: 'trash', title: 'Delete (Del)' }),
      button('Split into parts', () => ed.splitSelected(), { icon: 'split', title: 'Make every separate piece of the model a model of its own' }),
      button('Auto-orient', () => ed.orientSelected(), { icon: 'compass', title: 'Turn the model so it needs the least support, then lay it on the plate' }),
    );
    this.placement = new Placement(ed);
    this.el = h(
      'section',
      { class: 'panel models' },
      h(
        'header',
        {},
        h('h2', {}, 'Models'),
        button('Open', () => ed.chooseFiles(), { icon: 'open', cls: 'ghost small', title: 'Open models (Ctrl+O)' }),
      ),
      this.empty,
      this.list,
      this.actions,
      this.health,
      this.placement.el,
    );
  }

  update(): void {
    const { objects, selected } = this.ed.plate;
    this.empty.hidden = objects.length > 0;
    this.list.hidden = objects.length === 0;
    this.actions.hidden = selected.length === 0;
    const outside = this.ed.outsideIds();
    const overlapping = this.ed.overlapIds();
    const r = this.renaming;
    const caret = r && document.activeElement === r.input ? [r.input.selectionStart, r.input.selectionEnd] : null;
    clear(this.list);
    if (this.renaming && !objects.some((o) => o.id === this.renaming!.id)) this.renaming = null;
    for (const o of objects) this.list.append(this.item(o, selected.includes(o.id), outside.has(o.id), overlapping.has(o.id)));
    // Taken out and put back, the field keeps the focus and the caret it had; a new field
    // starts with its name selected.
    if (this.renaming) {
      this.renaming.input.focus();
      if (caret) this.renaming.input.setSelectionRange(caret[0], caret[1]);
      else this.renaming.input.select();
    }
    this.updateHealth();
    this.placement.update();
  }

  // The health check of the selected models: a quiet "OK", or what is wrong and one Repair
  // button for all of them.
  private updateHealth(): void {
    const sel = selectedObjects(this.ed.plate);
    this.health.hidden = sel.length === 0;
    const checks = sel.map((o) => ({ o, h: this.ed.health(o.meshUUID) }));
    if (checks.some((c) => !c.h)) {
      this.health.replaceChildren(h('span', { class: 'muted' }, 'Checking the mesh…'));
      return;
    }
    const sick = checks.filter((c) => !c.h!.OK);
    if (!sick.length) {
      this.health.replaceChildren(
        h('span', { class: 'health-ok', title: 'No open edges, no inside-out parts, no flat or duplicate facets' }, icon('check'), 'Mesh: OK'),
      );
      return;
    }
    const line = (c: { o: { name: string }; h?: MeshHealth }) => (sel.length > 1 ? `${c.o.name}: ${healthSummary(c.h!)}` : healthSummary(c.h!));
    // What a repaired mesh still shows is beyond repair (seams and openings too large to close,
    // slivers no edge flip mends): it is stated, without a button that would change nothing.
    const mendable = sick.filter((c) => !this.ed.repaired(c.o.meshUUID));
    const beyond = sick.filter((c) => this.ed.repaired(c.o.meshUUID));
    const parts: Node[] = [];
    if (mendable.length) {
      parts.push(
        h('div', { class: 'health-warn', role: 'status' }, icon('warn'), h('span', {}, `Needs repair: ${mendable.map(line).join('; ')}`)),
        button('Repair', () => this.ed.repairSelected(), {
          cls: 'primary',
          title: 'Close holes, turn inside-out facets and parts, remove broken facets (undoable)',
        }),
      );
    }
    if (beyond.length) {
      parts.push(
        h('div', { class: 'health-left muted', role: 'status' }, icon('check'), h('span', {}, `Repaired; left as it is: ${beyond.map(line).join('; ')}`)),
      );
    }
    this.health.replaceChildren(...parts);
  }

  private item(o: PlateObject, isSelected: boolean, isOutside: boolean, overlaps: boolean): HTMLElement {
    const b = this.ed.worldBounds(o.id);
    const size = b ? `${tidy(b.max[0] - b.min[0], 1)} × ${tidy(b.max[1] - b.min[1], 1)} × ${tidy(b.max[2] - b.min[2], 1)} mm` : '';
    const tris = this.ed.mesh(o.meshUUID)?.packed.indices.length ?? 0;
    const health = this.ed.health(o.meshUUID);
    const li = h(
      'li',
      {
        role: 'option',
        'aria-selected': String(isSelected),
        class: isSelected ? 'selected' : '',
        tabindex: 0,
        title: `${(tris / 3).toLocaleString()} triangles`,
      },
      this.renaming?.id === o.id ? this.renaming.input : h('span', { class: 'name' }, o.name),
      h('span', { class: 'meta' }, size),
      h(
        'span',
        { class: 'badges' },
        isOutside ? h('span', { class: 'badge warn', title: 'Outside the build volume' }, icon('warn'), 'outside') : null,
        overlaps ? h('span', { class: 'badge overlap', title: 'Shares room with another model: the two print as one piece' }, icon('warn'), 'overlap') : null,
        health && !health.OK && !this.ed.repaired(o.meshUUID)
          ? h('span', { class: 'badge health-badge', title: `Needs repair: ${healthSummary(health)}` }, icon('warn'), 'repair')
          : null,
      ),
    );
    const pick = (e: MouseEvent | KeyboardEvent) => {
      const sel = this.ed.plate.selected;
      if (e.shiftKey || e.ctrlKey || e.metaKey) this.ed.select(sel.includes(o.id) ? sel.filter((x) => x !== o.id) : [...sel, o.id]);
      else this.ed.select([o.id]);
    };
    li.addEventListener('click', (e) => {
      if (this.renaming?.id === o.id) return;
      pick(e);
    });
    li.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        pick(e);
      }
    });
    li.addEventListener('dblclick', () => this.startRename(o));
    li.addEventListener('keydown', (e) => {
      if (e.key === 'F2') {
        e.preventDefault();
        this.startRename(o);
      }
    });
    return li;
  }

  private startRename(o: PlateObject): void {
    if (this.renaming?.id === o.id) return;
    const input = h('input', { value: o.name, class: 'rename', 'aria-label': 'Model name' });
    const renaming = { id: o.id, input };
    this.renaming = renaming;
    const done = (save: boolean) => {
      if (this.renaming !== renaming) return;
      this.renaming = null;
      const v = input.value.trim();
      if (save && v && v !== o.name) this.ed.commit(renameObject(this.ed.plate, o.id, v));
      else this.update();
    };
    input.addEventListener('click', (e) => e.stopPropagation());
    input.addEventListener('dblclick', (e) => e.stopPropagation());
    input.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Enter') done(true);
      if (e.key === 'Escape') done(false);
    });
    // Redrawing the list takes the field out and puts it back, which blurs it: only a blur
    // that leaves it out of the page ends the edit.
    input.addEventListener('blur', () =>
      setTimeout(() => {
        if (!input.isConnected || document.activeElement !== input) {
          if (input.isConnected) done(true);
        }
      }, 0),
    );
    this.update();
  }
}

type Axis = 0 | 1 | 2;

// Typed placement of the one selected model. Fields that have the focus are never overwritten,
// so typing is not disturbed by the live updates of a drag.
class Placement {
  readonly el: HTMLElement;
  private readonly inputs: { kind: 'position' | 'rotation' | 'scale' | 'size'; axis: Axis; input: HTMLInputElement }[] = [];
  private readonly uniform = h('input', { type: 'checkbox', id: 'uniform-scale', checked: true });
  private readonly body: HTMLElement;
  private readonly none = h('p', { class: 'muted small' }, 'Select a model to place it.');

  constructor(private readonly ed: Editor) {
    const grid = h(
      'div',
      { class: 'xyz-grid' },
      h('span', {}),
      h('span', { class: 'axis x' }, 'X'),
      h('span', { class: 'axis y' }, 'Y'),
      h('span', { class: 'axis z' }, 'Z'),
    );
    const row = (kind: 'position' | 'rotation' | 'scale' | 'size', label: string, unit: string, step: number) => {
      grid.append(h('label', { class: 'row-label' }, label, h('span', { class: 'unit' }, unit)));
      for (const axis of [0, 1, 2] as Axis[]) {
        const input = h('input', { type: 'number', step, inputmode: 'decimal', 'aria-label': `${label} ${'XYZ'[axis]}` });
        input.addEventListener('change', () => this.typed(kind, axis, input));
        input.addEventListener('keydown', (e) => {
          if (e.key === 'Enter') input.blur();
        });
        grid.append(input);
        this.inputs.push({ kind, axis, input });
      }
    };
    row('position', 'Position', 'mm', 1);
    row('rotation', 'Rotation', '°', 15);
    row('scale', 'Scale', '%', 10);
    row('size', 'Size', 'mm', 1);
    this.body = h(
      'div',
      {},
      grid,
      h('label', { class: 'check' }, this.uniform, 'Keep proportions'),
      h(
        'div',
        { class: 'row tight' },
        button('Lay on plate', () => ed.layOnPlateSelected(), { icon: 'floor', title: 'Lay on plate (L)' }),
        button('Center', () => ed.centerSelected(), { icon: 'center', title: 'Center on the plate (C)' }),
        button('Scale to fit', () => ed.scaleToFitSelected(), { title: 'As large as the printer takes it, proportions kept, in the middle of the plate' }),
        button('Reset', () => this.reset(), { title: 'Undo rotation and scaling' }),
      ),
    );
    this.el = h('div', { class: 'placement' }, h('h3', {}, 'Placement'), this.none, this.body);
    this.uniform.addEventListener('change', () => ed.updateSettings({ keepProportions: this.uniform.checked }));
  }

  private target(): PlateObject | null {
    const sel = selectedObjects(this.ed.plate);
    return sel.length === 1 ? sel[0] : null;
  }

  update(): void {
    const o = this.target();
    this.body.hidden = !o;
    this.none.hidden = !!o;
    this.uniform.checked = this.ed.settings.keepProportions;
    if (!o) return;
    const b = this.ed.worldBounds(o.id);
    for (const { kind, axis, input } of this.inputs) {
      if (document.activeElement === input) continue;
      let v: number;
      if (kind === 'position') v = tidy(o.transform.position[axis], 2);
      else if (kind === 'rotation') v = tidy(o.transform.rotation[axis], 2);
      else if (kind === 'scale') v = tidy(o.transform.scale[axis] * 100, 2);
      else v = b ? tidy(b.max[axis] - b.min[axis], 2) : 0;
      input.value = String(v);
    }
  }

  private typed(kind: 'position' | 'rotation' | 'scale' | 'size', axis: Axis, input: HTMLInputElement): void {
    const o = this.target();
    const v = Number(input.value);
    if (!o || input.value.trim() === '' || !Number.isFinite(v)) {
      this.update();
      return;
    }
    const t: Transform = { position: [...o.transform.position], rotation: [...o.transform.rotation], scale: [...o.transform.scale] };
    if (kind === 'position') t.position[axis] = v;
    else if (kind === 'rotation') t.rotation[axis] = v;
    else {
      let factor: number;
      if (kind === 'scale') {
        if (v <= 0) return this.update();
        factor = v / 100 / t.scale[axis];
      } else {
        const b = this.ed.worldBounds(o.id);
        const now = b ? b.max[axis] - b.min[axis] : 0;
        if (v <= 0 || now <= 0) return this.update();
        factor = v / now;
      }
      if (this.ed.settings.keepProportions) t.scale = [t.scale[0] * factor, t.scale[1] * factor, t.scale[2] * factor];
      else t.scale[axis] *= factor;
    }
    // Turning or resizing keeps the model's lowest point where it was: on the plate, or at the
    // height a typed lift put it.
    const mesh = this.ed.mesh(o.meshUUID);
    const placed = kind !== 'position' && mesh ? keepLift(o.transform, t, o.pivot, mesh.packed.positions) : t;
    this.ed.commit(updateTransform(this.ed.plate, o.id, placed), `type-${o.id}-${kind}-${axis}`);
  }

  private reset(): void {
    const o = this.target();
    if (!o) return;
    const t: Transform = { ...o.transform, rotation: [0, 0, 0], scale: [1, 1, 1] };
    const mesh = this.ed.mesh(o.meshUUID);
    this.ed.commit(updateTransform(this.ed.plate, o.id, mesh ? keepLift(o.transform, t, o.pivot, mesh.packed.positions) : t));
  }
}
