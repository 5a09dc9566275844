import { pointsWithoutHead } from '../state/supports';
import { h, icon } from './dom';
import type { Editor } from './editor';
import type { SupportWork } from './support-work';

export type StepState = 'done' | 'todo' | 'optional' | 'warn';

export interface Step {
  name: string;
  status: string;
  state: StepState;
  target: () => HTMLElement | null; // the part of the page where the step is done
}

// The preparation as steps, top to bottom: each with a short status, the next one marked.
// A click on a step brings the part of the page where it is done into view.
export class FlowPanel {
  readonly el: HTMLElement;
  private readonly list = h('ol', { class: 'flow-steps', 'aria-label': 'Preparation steps' });
  private readonly next = h('p', { class: 'flow-next small' });
  // Steps that other panels add (the hollow step), by name.
  private readonly extra = new Map<string, () => Step>();

  constructor(
    private readonly ed: Editor,
    private readonly work: SupportWork,
    private readonly find: (selector: string) => HTMLElement | null,
  ) {
    // Every step's status follows from all of the editor's state.
    ed.on(['plate', 'meshes', 'settings', 'slice', 'work'], () => this.update());
    this.el = h('section', { class: 'panel flow' }, h('header', {}, h('h2', {}, 'Steps')), this.list, this.next);
  }

  addStep(name: string, step: () => Step): void {
    this.extra.set(name, step);
  }

  steps(): Step[] {
    const ed = this.ed;
    const objects = ed.plate.objects;
    const none = !objects.length;
    const checks = objects.map((o) => ({ o, h: ed.health(o.meshUUID) }));
    const sick = checks.filter((c) => c.h && !c.h.OK && !ed.repaired(c.o.meshUUID));
    const repaired = objects.filter((o) => ed.repaired(o.meshUUID)).length;
    const oriented = objects.filter((o) => ed.oriented(o.meshUUID)).length;
    const supported = objects.filter((o) => o.supports);
    const stale = supported.filter((o) => this.work.isStale(o));
    const heads = supported.reduce((n, o) => n + (this.work.isStale(o) ? 0 : this.work.headCount(o)), 0);
    const missing = supported.reduce((n, o) => n + pointsWithoutHead(o.supports!.answer).length, 0);
    const slice = ed.slice;
    const steps: Step[] = [
      {
        name: 'Models',
        status: none ? 'none yet' : `${objects.length} model${objects.length === 1 ? '' : 's'}`,
        state: none ? 'todo' : 'done',
        target: () => this.find('.panel.models'),
      },
      {
        name: 'Health',
        status: none
          ? '—'
          : checks.some((c) => !c.h)
            ? 'checking…'
            : sick.length
              ? `${sick.length} need${sick.length === 1 ? 's' : ''} repair`
              : repaired
                ? 'repaired'
                : 'mesh OK',
        state: none ? 'todo' : sick.length ? 'todo' : 'done',
        target: () => this.find('.panel.models .health'),
      },
      {
        name: 'Orientation',
        status: none ? '—' : oriented ? `auto-oriented${objects.length > 1 ? ` (${oriented} of ${objects.length})` : ''}` : 'as opened',
        state: none ? 'todo' : oriented || supported.length ? 'done' : 'optional',
        target: () => this.find('.panel.models .actions-row') ?? this.find('.panel.models'),
      },
    ];
    const hollow = this.extra.get('Hollow and holes');
    steps.push(hollow ? hollow() : { name: 'Hollow and holes', status: 'solid', state: 'optional', target: () => null });
    steps.push({
      name: 'Supports',
      status: !supported.length
        ? 'none'
        : stale.length
          ? `${stale.length} stale`
          : `${heads.toLocaleString()} supports${missing ? `, ${missing} points unsupported` : ''}`,
      state: !supported.length ? 'todo' : stale.length ? 'warn' : 'done',
      target: () => this.find('.panel.supports'),
    });
    steps.push({
      name: 'Slice',
      status: !slice
        ? 'not sliced'
        : ed.sliceStale
          ? 'out of date'
          : `${slice.layerCount.toLocaleString()} layers${slice.checks?.some((c) => c.unsupported > 0) ? ', islands in mid-air' : ''}`,
      state: slice && !ed.sliceStale ? 'done' : 'todo',
      target: () => this.find('.panel.slice'),
    });
    return steps;
  }

  update(): void {
    const steps = this.steps();
    const next = steps.find((s) => s.state === 'todo' || s.state === 'warn');
    this.list.replaceChildren(
      ...steps.map((s, i) => {
        const li = h(
          'li',
          { class: `step ${s.state}${s === next ? ' next' : ''}`, tabindex: 0, title: `${s.name}: ${s.status}. Click to go there.` },
          h('span', { class: 'step-mark' }, s.state === 'done' ? icon('check') : s.state === 'warn' ? icon('warn') : String(i + 1)),
          h('span', { class: 'step-name' }, s.name),
          h('span', { class: 'step-status' }, s.status),
        );
        const go = () => {
          const el = s.target();
          if (!el) return;
          if (el instanceof HTMLDetailsElement) el.open = true;
          el.scrollIntoView({ block: 'start', behavior: 'smooth' });
          el.classList.add('step-flash');
          setTimeout(() => el.classList.remove('step-flash'), 1200);
        };
        li.addEventListener('click', go);
        li.addEventListener('keydown', (e) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            go();
          }
        });
        return li;
      }),
    );
    this.next.textContent = next ? `Next: ${next.name}${nextHint(next.name)}` : 'Ready: download the print file or send it to the printer.';
  }
}

function nextHint(name: string): string {
  switch (name) {
    case 'Models':
      return ' — open a model (Ctrl+O) or drop one on the window.';
    case 'Health':
      return ' — select the model and press Repair.';
    case 'Supports':
      return ' — pick a preset and press Generate supports.';
    case 'Slice':
      return ' — press Slice (Ctrl+Enter).';
    default:
      return '.';
  }
}
