import { ApiError } from '../api/client';
import { button, clear, h, icon } from './dom';

// How long a failure stays when the pointer is not on it.
export const ERROR_MS = 20_000;
// Notices shown at once; the oldest gives way, so they never pile up over the view.
export const MAX_NOTICES = 3;

// Messages to the user: short notes that fade, and failures that say what to do next and stay
// longer (as long as the pointer rests on them, or until dismissed). Cancelled operations are
// reported quietly, not as failures.
export class Notices {
  readonly el = h('div', { class: 'notices', role: 'region', 'aria-live': 'polite', 'aria-label': 'Messages' });

  info(text: string, ms = 3500): void {
    this.show(h('div', { class: 'notice info' }, h('span', {}, text)), ms);
  }

  // A caution that does not stop anything; it stays a little longer than a note.
  warn(text: string, ms = 8000): void {
    this.show(h('div', { class: 'notice warn', role: 'status' }, icon('warn'), h('span', {}, text)), ms);
  }

  // A caution with the one thing to do about it, as a button that also dismisses it.
  act(text: string, label: string, run: () => void, ms = 15_000): void {
    const card = h('div', { class: 'notice warn', role: 'status' }, icon('warn'), h('span', {}, text));
    card.append(
      button(
        label,
        () => {
          card.remove();
          run();
        },
        { cls: 'small primary' },
      ),
    );
    this.show(card, ms);
  }

  private show(card: HTMLElement, ms: number): void {
    this.el.append(card);
    while (this.el.children.length > MAX_NOTICES) this.el.firstElementChild?.remove();
    let hovered = false;
    card.addEventListener('pointerenter', () => (hovered = true));
    card.addEventListener('pointerleave', () => (hovered = false));
    const expire = () => (hovered ? setTimeout(expire, 1000) : card.remove());
    setTimeout(expire, ms);
  }

  error(err: unknown, what?: string): void {
    let title: string;
    let advice = '';
    if (err instanceof ApiError) {
      if (err.cancelled) {
        this.info(err.message);
        return;
      }
      title = err.message;
      advice = err.advice;
    } else {
      const msg = err instanceof Error ? err.message : String(err);
      title = what ? `${what} failed: ${msg}` : msg;
      advice = 'Try again. If it keeps failing, restart Stiltwork.';
    }
    const card = h(
      'div',
      { class: 'notice error', role: 'alert' },
      icon('warn'),
      h('div', { class: 'notice-text' }, h('strong', {}, title), advice ? h('p', {}, advice) : null),
    );
    const close = button('Dismiss', () => card.remove(), { icon: 'close', iconOnly: true, cls: 'ghost small' });
    card.append(close);
    this.show(card, ERROR_MS);
  }
}

// Long operations, each with a bar, a percentage and a cancel button. The bar has a fixed place
// so starting or ending an operation does not move the rest of the page.
export interface TaskHandle {
  set(percent: number | null, detail?: string): void;
  done(): void;
}

export class Tasks {
  readonly el = h('div', { class: 'tasks', 'aria-live': 'polite' });
  // The cancels of the tasks still running: a page that is left (reloaded, closed) cancels
  // them, so the server does not go on with work nobody will read.
  private readonly running = new Set<() => void>();

  constructor() {
    window.addEventListener('pagehide', () => {
      for (const cancel of this.running) cancel();
    });
  }

  start(label: string, onCancel?: () => void): TaskHandle {
    const bar = h('div', { class: 'bar' }, h('div', { class: 'fill' }));
    const pct = h('span', { class: 'pct' }, '');
    const detail = h('span', { class: 'detail' }, '');
    const row = h(
      'div',
      { class: 'task', role: 'progressbar', 'aria-label': label, 'aria-valuemin': 0, 'aria-valuemax': 100 },
      h('div', { class: 'task-head' }, h('span', { class: 'label' }, label), detail, pct),
      bar,
    );
    if (onCancel) {
      const b = button(
        'Cancel',
        () => {
          b.disabled = true;
          onCancel();
        },
        { cls: 'ghost small' },
      );
      row.querySelector('.task-head')!.append(b);
    }
    this.el.append(row);
    const fill = bar.firstChild as HTMLElement;
    if (onCancel) this.running.add(onCancel);
    const running = this.running;
    return {
      set(percent, text) {
        if (percent === null) {
          bar.classList.add('busy');
          pct.textContent = '';
          row.removeAttribute('aria-valuenow');
        } else {
          const p = Math.max(0, Math.min(100, percent));
          bar.classList.remove('busy');
          fill.style.width = `${p}%`;
          pct.textContent = `${Math.round(p)}%`;
          row.setAttribute('aria-valuenow', String(Math.round(p)));
        }
        if (text !== undefined) detail.textContent = text;
      },
      done() {
        if (onCancel) running.delete(onCancel);
        row.remove();
      },
    };
  }
}

// A modal question built on <dialog>. Resolves with the form's values, or null when cancelled.
export interface AskField {
  name: string;
  label: string;
  value?: string;
  placeholder?: string;
  list?: string[];
  type?: 'text' | 'number';
  step?: string; // for numbers: "1" for whole numbers, "any" by default
  choices?: { value: string; label: string }[]; // a list to pick from instead of a text field
}

export function ask(title: string, fields: AskField[], okLabel: string, note?: string): Promise<Record<string, string> | null> {
  return new Promise((resolve) => {
    const form = h('form', { method: 'dialog', class: 'dialog-form' });
    form.append(h('h2', {}, title));
    if (note) form.append(h('p', { class: 'muted' }, note));
    for (const f of fields) {
      const id = `dlg-${f.name}`;
      let input: HTMLInputElement | HTMLSelectElement;
      if (f.choices) {
        input = h('select', { id, name: f.name, required: true });
        for (const c of f.choices) input.append(h('option', { value: c.value }, c.label));
        if (f.value !== undefined) input.value = f.value;
      } else {
        input = h('input', {
          id,
          name: f.name,
          value: f.value ?? '',
          placeholder: f.placeholder ?? '',
          autocomplete: 'off',
          required: true,
          list: f.list?.length ? `${id}-list` : undefined,
          type: f.type ?? 'text',
          step: f.type === 'number' ? (f.step ?? 'any') : undefined,
          inputmode: f.type === 'number' ? 'decimal' : undefined,
        });
      }
      form.append(h('label', { for: id }, f.label), input);
      if (f.list?.length) {
        const dl = h('datalist', { id: `${id}-list` });
        for (const v of f.list) dl.append(h('option', { value: v }));
        form.append(dl);
      }
    }
    const dialog = h('dialog', { class: 'dialog' }, form);
    const finish = (v: Record<string, string> | null) => {
      dialog.close();
      dialog.remove();
      resolve(v);
    };
    form.append(
      h(
        'div',
        { class: 'dialog-actions' },
        button('Cancel', () => finish(null), { cls: 'ghost' }),
        h('button', { type: 'submit', class: 'primary' }, okLabel),
      ),
    );
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      const out: Record<string, string> = {};
      for (const f of fields) out[f.name] = (form.elements.namedItem(f.name) as HTMLInputElement | HTMLSelectElement).value.trim();
      finish(out);
    });
    dialog.addEventListener('cancel', (e) => {
      e.preventDefault();
      finish(null);
    });
    document.body.append(dialog);
    dialog.showModal();
  });
}

export function showInfo(title: string, body: Node): void {
  const dialog = h('dialog', { class: 'dialog' });
  const close = () => {
    dialog.close();
    dialog.remove();
  };
  dialog.append(
    h('div', { class: 'dialog-form' }, h('h2', {}, title), body, h('div', { class: 'dialog-actions' }, button('Close', close, { cls: 'primary' }))),
  );
  dialog.addEventListener('close', () => dialog.remove());
  document.body.append(dialog);
  dialog.showModal();
}

export { clear };
