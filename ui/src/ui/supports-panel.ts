import { CFG_FIELDS, PRESETS, presetChoice, pointsWithoutHead, type PresetName, type SupportCfg, type SupportChoice } from '../state/supports';
import { button, h, icon } from './dom';
import type { Editor } from './editor';
import type { SupportWork } from './support-work';

// The Supports step: presets and every planner setting, Generate, the editing mode with
// Regenerate, a hide toggle, and what is left unsupported (with a jump to the first layer where
// an island starts in mid-air once the plate is sliced).
export class SupportsPanel {
  readonly el: HTMLElement;
  private choice: SupportChoice = presetChoice('medium');
  private readonly presetButtons = new Map<PresetName, HTMLButtonElement>();
  private readonly presetText = h('p', { class: 'muted small preset-text' });
  private readonly inputs = new Map<keyof SupportCfg, HTMLInputElement>();
  private readonly baseplate = h('input', { type: 'checkbox', 'aria-label': 'Baseplate under the supports' });
  private readonly scope = h('p', { class: 'muted small support-scope' });
  private readonly status = h('div', { class: 'support-status', 'aria-live': 'polite' });
  private readonly generateBtn: HTMLButtonElement;
  private readonly editBtn: HTMLButtonElement;
  private readonly regenerateBtn: HTMLButtonElement;
  private readonly removeBtn: HTMLButtonElement;
  private readonly showBox = h('input', { type: 'checkbox', checked: true, 'aria-label': 'Show supports' });
  private readonly editHint = h(
    'p',
    { class: 'edit-hint small', hidden: true },
    'Editing: click the model to add a support point, click a head to remove it, then Regenerate. Ctrl+Z undoes a click.',
  );
  private readonly layerJump = h('div', { class: 'layer-jump' });

  constructor(
    private readonly ed: Editor,
    private readonly work: SupportWork,
  ) {
    ed.on(['plate', 'meshes', 'slice', 'work'], () => this.update());
    const presets = h('div', { class: 'segmented', role: 'group', 'aria-label': 'Support preset' });
    for (const name of Object.keys(PRESETS) as PresetName[]) {
      const b = button(name[0].toUpperCase() + name.slice(1), () => this.pick(name), { cls: 'small', title: PRESETS[name].text });
      this.presetButtons.set(name, b);
      presets.append(b);
    }
    const grid = h('div', { class: 'cfg-grid' });
    for (const f of CFG_FIELDS) {
      const id = `cfg-${f.key}`;
      if (f.unit) {
        const input = h('input', { id, type: 'number', min: f.min ?? 0, step: f.step ?? 0.1, inputmode: 'decimal' });
        input.addEventListener('change', () => this.typed(f.key, input));
        this.inputs.set(f.key, input);
        grid.append(h('label', { for: id, title: f.help }, f.label, h('span', { class: 'unit' }, f.unit)), input);
      } else {
        const input = h('input', { id, type: 'checkbox' });
        input.addEventListener('change', () => this.typed(f.key, input));
        this.inputs.set(f.key, input);
        grid.append(h('label', { class: 'check wide', title: f.help }, input, f.label));
      }
    }
    this.baseplate.addEventListener('change', () => {
      this.choice = { ...this.choice, preset: 'custom', baseplate: this.baseplate.checked };
      this.update();
    });
    this.showBox.addEventListener('change', () => {
      this.work.shown = this.showBox.checked;
      this.ed.render();
    });
    this.generateBtn = button('Generate supports', () => void this.work.generate(this.choice), {
      icon: 'supports',
      cls: 'primary',
      title: 'Plan supports for the selected models, or all models when none is selected',
    });
    this.editBtn = button('Edit points', () => this.toggleEdit(), { icon: 'edit', title: 'Click the model to add a support point, a head to remove it' });
    this.regenerateBtn = button('Regenerate', () => void this.work.regenerate(), { icon: 'rotate', title: 'Plan the supports again from the edited points' });
    this.removeBtn = button('Remove supports', () => this.work.remove(), {
      icon: 'trash',
      cls: 'ghost small',
      title: 'Take the supports off the selected models (undoable)',
    });
    this.el = h(
      'section',
      { class: 'panel supports', id: 'step-supports' },
      h('header', {}, h('h2', {}, 'Supports'), h('label', { class: 'check small', title: 'Show or hide the supports in the 3D view' }, this.showBox, 'Show')),
      this.scope,
      presets,
      this.presetText,
      h(
        'details',
        { class: 'advanced' },
        h('summary', {}, 'Advanced'),
        grid,
        h(
          'label',
          { class: 'check wide', title: 'A plate under all feet, so the supports come off the build plate as one piece' },
          this.baseplate,
          'Baseplate under the supports',
        ),
      ),
      h('div', { class: 'row tight' }, this.generateBtn),
      this.status,
      h('div', { class: 'row tight' }, this.editBtn, this.regenerateBtn, this.removeBtn),
      this.editHint,
      this.layerJump,
    );
    this.update();
  }

  // What Generate would plan with now.
  get current(): SupportChoice {
    return this.choice;
  }

  private pick(name: PresetName): void {
    this.choice = presetChoice(name);
    this.update();
  }

  private typed(key: keyof SupportCfg, input: HTMLInputElement): void {
    const cfg = { ...this.choice.cfg } as Record<string, number | boolean>;
    if (input.type === 'checkbox') cfg[key] = input.checked;
    else {
      const v = Number(input.value);
      const f = CFG_FIELDS.find((x) => x.key === key)!;
      if (input.value.trim() === '' || !Number.isFinite(v) || v < (f.min ?? 0)) {
        this.ed.notices.info(`${f.label} must be a number of at least ${f.min ?? 0} ${f.unit}.`);
        this.update();
        return;
      }
      cfg[key] = v;
    }
    this.choice = { ...this.choice, preset: 'custom', cfg: cfg as unknown as SupportCfg };
    this.update();
  }

  private toggleEdit(): void {
    if (this.work.editing) return this.work.setEditing(null);
    const t = this.work.targets().filter((o) => o.supports);
    if (t.length !== 1) {
      this.ed.notices.info(t.length ? 'Select one model to edit its support points.' : 'Generate supports first; then edit their points.');
      return;
    }
    this.work.setEditing(t[0].id);
  }

  update(): void {
    const plate = this.ed.plate;
    for (const [name, b] of this.presetButtons) b.classList.toggle('active', this.choice.preset === name);
    this.presetText.textContent =
      this.choice.preset === 'custom'
        ? 'Your own settings (Advanced).'
        : `${this.choice.preset[0].toUpperCase()}${this.choice.preset.slice(1)}: ${PRESETS[this.choice.preset].text}.`;
    for (const [key, input] of this.inputs) {
      if (document.activeElement === input) continue;
      const v = this.choice.cfg[key];
      if (typeof v === 'boolean') input.checked = v;
      else input.value = String(v);
    }
    this.baseplate.checked = this.choice.baseplate;
    this.showBox.checked = this.work.shown;

    const targets = this.work.targets();
    const sel = plate.selected.length > 0;
    this.scope.textContent = !plate.objects.length
      ? 'Open a model first.'
      : sel
        ? `For the ${targets.length === 1 ? `selected model, ${targets[0].name}` : `${targets.length} selected models`}.`
        : `For all ${targets.length} model${targets.length === 1 ? '' : 's'} (select one to work on it alone).`;
    const withSupports = targets.filter((o) => o.supports);
    this.generateBtn.disabled = !targets.length || this.work.running;
    this.generateBtn.querySelector('span')!.textContent = withSupports.length ? 'Generate supports again' : 'Generate supports';
    this.editBtn.disabled = !withSupports.length || this.work.running;
    this.editBtn.classList.toggle('active', !!this.work.editing);
    this.editBtn.querySelector('span')!.textContent = this.work.editing ? 'Done editing' : 'Edit points';
    this.regenerateBtn.disabled = !withSupports.length || this.work.running;
    this.removeBtn.hidden = !withSupports.length;
    this.editHint.hidden = !this.work.editing;
    if (this.work.editing && !plate.objects.some((o) => o.id === this.work.editing && o.supports)) queueMicrotask(() => this.work.setEditing(null));

    const lines: Node[] = [];
    for (const o of withSupports) {
      const s = o.supports!;
      const missing = pointsWithoutHead(s.answer).length;
      const edits = this.work.editSummary(o);
      const parts = [`${this.work.headCount(o).toLocaleString()} supports`];
      if (s.answer.baseV) parts.push('baseplate');
      if (edits) parts.push(`edited: ${edits}, not planned yet`);
      const stale = this.work.isStale(o);
      lines.push(
        h(
          'div',
          { class: `support-line${stale ? ' stale' : ''}` },
          stale || missing ? icon('warn') : icon('check'),
          h(
            'span',
            {},
            `${withSupports.length > 1 || !sel ? `${o.name}: ` : ''}${parts.join(', ')}`,
            // The dash stays outside the warning: an inline flex box drops the space it starts with.
            stale || missing ? ' — ' : null,
            stale ? h('span', { class: 'warn-text' }, 'stale: the model moved off them; left out of slicing until regenerated') : null,
            !stale && missing ? h('span', { class: 'warn-text' }, `${missing} point${missing > 1 ? 's' : ''} without a head (red)`) : null,
          ),
        ),
      );
    }
    this.status.replaceChildren(...lines);
    this.updateLayerJump();
  }

  // Once sliced, the first layer where an island starts in mid-air, to look at.
  private updateLayerJump(): void {
    const s = this.ed.slice;
    if (!s || this.ed.sliceStale || !s.checks) {
      this.layerJump.replaceChildren();
      return;
    }
    const first = s.checks.findIndex((c) => c.unsupported > 0);
    if (first < 0) {
      this.layerJump.replaceChildren(h('p', { class: 'muted small' }, icon('check'), 'Sliced: no island starts in mid-air.'));
      return;
    }
    const count = s.checks.filter((c) => c.unsupported > 0).length;
    this.layerJump.replaceChildren(
      h('p', { class: 'warn-text small' }, icon('warn'), `Sliced: ${count} layer${count > 1 ? 's have' : ' has'} an island in mid-air.`),
      button(`Show layer ${first + 1}`, () => this.ed.showLayers(true, first + 1), {
        icon: 'layers',
        cls: 'small',
        title: 'The first layer with an island that nothing holds',
      }),
    );
  }
}
