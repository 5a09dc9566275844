import type { GizmoMode, StandardView } from '../view/viewport';
import { h } from './dom';
import type { Editor } from './editor';
import { showInfo } from './feedback';

// What the keys act on: the editor's commands, and the shell's view and layer viewer.
export interface ShortcutTarget {
  editor: Editor;
  layersShown(): boolean;
  showLayers(show: boolean): void;
  // The layer viewer's own keys; true when it took the key.
  layerKey(e: KeyboardEvent): boolean;
  openPlate(): void;
  savePlate(): void;
  arrange(): void;
  escape(): void;
  setGizmo(mode: GizmoMode): void;
  frame(): void;
  view(v: StandardView): void;
  snap(on: boolean): void;
  showShortcuts(): void;
}

export function installShortcuts(t: ShortcutTarget): void {
  const ed = t.editor;
  window.addEventListener('keydown', (e) => {
    if (document.querySelector('dialog[open]')) return;
    const target = e.target as HTMLElement;
    // The layer slider takes arrows itself, but the viewer's other keys (Esc, V, N) still work.
    const slider = target.matches('input[type=range]');
    const typing = (!slider && target.matches('input, textarea, select')) || target.isContentEditable;
    const mod = e.ctrlKey || e.metaKey;
    const k = e.key.toLowerCase();
    if (mod && k === 'z' && !typing) return done(e, () => (e.shiftKey ? ed.redo() : ed.undo()));
    if (mod && k === 'y' && !typing) return done(e, () => ed.redo());
    if (mod && k === 'o') return done(e, () => (e.shiftKey ? t.openPlate() : ed.chooseFiles()));
    if (mod && k === 's') return done(e, () => t.savePlate());
    if (mod && e.key === 'Enter') return done(e, () => ed.startSlice());
    if (typing) return;
    const layers = t.layersShown();
    if (slider && !layers) return;
    if (layers) {
      if (k === 'escape' || k === 'v') return done(e, () => t.showLayers(false));
      if (slider && k !== 'n') return;
      if (!mod && t.layerKey(e)) return e.preventDefault();
      return;
    }
    if (mod && k === 'd') return done(e, () => ed.duplicateSelected());
    if (mod && k === 'a') return done(e, () => ed.select(ed.plate.objects.map((o) => o.id)));
    if (mod) return;
    const actions: Record<string, () => void> = {
      delete: () => ed.deleteSelected(),
      backspace: () => ed.deleteSelected(),
      escape: () => t.escape(),
      w: () => t.setGizmo('translate'),
      e: () => t.setGizmo('rotate'),
      r: () => t.setGizmo('scale'),
      l: () => ed.layOnPlateSelected(),
      a: () => t.arrange(),
      c: () => ed.centerSelected(),
      f: () => t.frame(),
      v: () => t.showLayers(true),
      '1': () => t.view('iso'),
      '2': () => t.view('top'),
      '3': () => t.view('front'),
      '4': () => t.view('right'),
      '5': () => t.view('left'),
      '?': () => t.showShortcuts(),
    };
    const a = actions[k];
    if (a) done(e, a);
  });
  window.addEventListener('keydown', (e) => {
    if (e.key === 'Shift') t.snap(true);
  });
  window.addEventListener('keyup', (e) => {
    if (e.key === 'Shift') t.snap(false);
  });
}

export function showShortcutList(): void {
  const rows: [string, string][] = [
    ['Ctrl+O', 'Open models or a plate file'],
    ['Ctrl+S / Ctrl+Shift+O', 'Save / open a plate file'],
    ['Ctrl+Z / Ctrl+Shift+Z', 'Undo / redo'],
    ['Ctrl+D', 'Duplicate'],
    ['Del', 'Delete'],
    ['Ctrl+A / Esc', 'Select all / none'],
    ['W / E / R', 'Move / rotate / scale with the gizmo'],
    ['Shift while dragging', 'Snap to 1 mm, 15°, 10%'],
    ['L', 'Lay on plate'],
    ['A', 'Arrange: pack the models tightly'],
    ['C', 'Center on the plate'],
    ['F', 'Frame the models'],
    ['1 – 5', '3D, top, front, right, left view'],
    ['Ctrl+Enter', 'Slice'],
    ['V', 'Layers / models'],
    ['↑ ↓ PgUp PgDn Home End', 'Step through layers'],
    ['N', 'Next layer with an island in mid-air'],
    ['0 / 1 / + / −', 'Fit, 1:1, zoom the layer image'],
  ];
  showInfo('Keyboard shortcuts', h('dl', { class: 'shortcuts' }, ...rows.flatMap(([k, v]) => [h('dt', {}, h('kbd', {}, k)), h('dd', {}, v)])));
}

function done(e: KeyboardEvent, fn: () => void): void {
  e.preventDefault();
  fn();
}
