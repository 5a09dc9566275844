import { layerUrl } from '../api/routes';
import { layerHeight, nextWarningLayer, type IslandStart, type LayerStats } from '../layers/stats';
import { tidy } from '../state/transform';
import { button, h, icon } from './dom';
import type { SliceResult } from './editor';

// Steps through the layer images of a sliced plate: slider, keys, zoom and pan on the image,
// the layer's height and area figures, and a map of all layers along the slider in which layers
// with islands that start in mid-air are marked. On the image each such island is framed and
// numbered, and listed under it with "Support this", which hands it to `onSupport`.
export class LayerViewer {
  readonly el: HTMLElement;
  private readonly stage = h('div', { class: 'layer-stage', tabindex: 0, 'aria-label': 'Layer image; drag to pan, wheel to zoom' });
  private readonly img = h('img', { class: 'layer-img', alt: 'Layer image', draggable: 'false' });
  private readonly slider = h('input', { type: 'range', min: 1, max: 1, value: 1, class: 'layer-slider', 'aria-label': 'Layer' });
  private readonly map = h('canvas', {
    class: 'layer-map',
    width: 48,
    height: 400,
    title: 'Cured area per layer; red marks layers with islands that start in mid-air, orange layers whose outlines do not close. Click to jump.',
  });
  private readonly info = h('div', { class: 'layer-info' });
  private readonly scanNote = h('span', { class: 'muted small' });
  private readonly loading = h('div', { class: 'layer-loading' }, 'Loading layer…');
  // The frames of this layer's islands in mid-air, laid over the image in its pixels.
  private readonly marks = h('div', { class: 'island-marks', 'aria-hidden': 'true' });
  private readonly islandList = h('ol', { class: 'island-list', hidden: true, 'aria-label': 'Islands that start in mid-air on this layer' });
  private slice: SliceResult | null = null;
  private layer = 1;
  private stats: (LayerStats | null)[] = [];
  private worker: Worker | null = null;
  private zoom = 1;
  private pan = { x: 0, y: 0 };
  private fitted = true;
  private mapPending = false;

  constructor(
    private readonly onClose: () => void,
    private readonly onSupport: (island: IslandStart, layer: number) => void = () => {},
  ) {
    this.stage.append(this.img, this.marks, this.loading);
    this.img.addEventListener('load', () => {
      this.loading.hidden = true;
      if (this.fitted) this.fit();
    });
    this.img.addEventListener('error', () => {
      this.loading.hidden = false;
      this.loading.textContent = 'This layer image is not there (yet). Slicing may still be running.';
    });
    this.slider.addEventListener('input', () => this.go(Number(this.slider.value)));
    this.map.addEventListener('click', (e) => {
      if (!this.slice) return;
      const r = this.map.getBoundingClientRect();
      this.go(Math.round((1 - (e.clientY - r.top) / r.height) * (this.slice.layerCount - 1)) + 1);
    });
    this.installPanZoom();
    const nav = h(
      'div',
      { class: 'row tight layer-nav' },
      button('First layer', () => this.go(1), { icon: 'first', iconOnly: true, cls: 'ghost', title: 'First layer (Home)' }),
      button('Previous layer', () => this.go(this.layer - 1), { icon: 'prev', iconOnly: true, cls: 'ghost', title: 'Previous layer (↓)' }),
      button('Next layer', () => this.go(this.layer + 1), { icon: 'next', iconOnly: true, cls: 'ghost', title: 'Next layer (↑)' }),
      button('Last layer', () => this.go(this.slice?.layerCount ?? 1), { icon: 'last', iconOnly: true, cls: 'ghost', title: 'Last layer (End)' }),
      button('Next warning', () => this.nextWarning(), { icon: 'warn', cls: 'ghost', title: 'Next layer with an island in mid-air or an open outline (N)' }),
      h('span', { class: 'spacer' }),
      button('Fit', () => this.fit(), { icon: 'frame', cls: 'ghost', title: 'Fit the image (0)' }),
      button('1:1', () => this.setZoom(1), { cls: 'ghost', title: 'One screen pixel per layer pixel (1)' }),
      button('Back to models', () => this.onClose(), { icon: 'cube', cls: 'ghost', title: 'Back to the models (V or Esc)' }),
    );
    this.el = h(
      'div',
      { class: 'layer-viewer' },
      h('div', { class: 'layer-main' }, this.stage, h('div', { class: 'layer-rail' }, this.map, this.slider)),
      h('div', { class: 'layer-bar' }, this.info, this.scanNote),
      this.islandList,
      nav,
    );
  }

  setSlice(s: SliceResult | null): void {
    if (s?.path === this.slice?.path && s?.layerCount === this.slice?.layerCount) {
      this.slice = s;
      return;
    }
    this.worker?.terminate();
    this.worker = null;
    this.slice = s;
    this.stats = s ? new Array(s.layerCount).fill(null) : [];
    this.layer = 1;
    this.fitted = true;
    if (!s) return;
    this.slider.max = String(Math.max(1, s.layerCount));
    // The server checked the layers it sliced; only plates it did not slice are checked here.
    if (s.checks && s.checks.length === s.layerCount) {
      this.stats = s.checks.slice();
      this.updateScanNote(true);
      this.drawMapSoon();
    } else {
      this.startScan(s);
    }
    this.go(1);
  }

  private startScan(s: SliceResult): void {
    const urls = Array.from({ length: s.layerCount }, (_, i) => layerUrl(s.path, i + 1));
    this.worker = new Worker(new URL('../workers/scan.worker.ts', import.meta.url), { type: 'module' });
    this.worker.onmessage = (e: MessageEvent<{ layer?: number; stats?: LayerStats; finished?: boolean }>) => {
      const m = e.data;
      if (m.layer && m.stats) this.stats[m.layer - 1] = m.stats;
      if (m.layer === this.layer) this.renderInfo();
      this.updateScanNote(Boolean(m.finished));
      this.drawMapSoon();
    };
    this.worker.postMessage({ start: { urls, pixelArea: s.pixelArea } });
  }

  private updateScanNote(finished: boolean): void {
    const n = this.stats.filter(Boolean).length;
    const warn = this.stats.filter((x) => x && x.unsupported > 0).length;
    const total = this.stats.length;
    const prefix = finished || n === total ? 'Checked all layers' : `Checking layers… ${Math.round((n / Math.max(1, total)) * 100)}%`;
    this.scanNote.textContent = `${prefix}${warn ? ` · ${warn} with islands in mid-air` : ''}`;
  }

  go(n: number): void {
    if (!this.slice) return;
    const layer = Math.max(1, Math.min(this.slice.layerCount, Math.round(n)));
    this.layer = layer;
    this.slider.value = String(layer);
    this.loading.hidden = false;
    this.loading.textContent = 'Loading layer…';
    this.img.src = layerUrl(this.slice.path, layer);
    if (!this.stats[layer - 1]) this.worker?.postMessage({ prioritize: layer });
    this.renderInfo();
    this.drawMapSoon();
  }

  private isFaulty(layer: number): boolean {
    return this.slice?.faulty?.includes(layer) ?? false;
  }

  private nextWarning(): void {
    const n = nextWarningLayer(this.layer, this.stats, (l) => this.isFaulty(l));
    if (n) return this.go(n);
    // Nothing to go to: say why, in the bar where the layer figures are.
    const checking = this.stats.some((x) => !x);
    this.scanNote.textContent = checking
      ? 'No warning among the layers checked so far; still checking the others…'
      : 'No warnings: no island starts in mid-air and every outline closes.';
    this.scanNote.classList.add('flash');
    setTimeout(() => this.scanNote.classList.remove('flash'), 1200);
  }

  private renderInfo(): void {
    const s = this.slice;
    if (!s) return;
    const st = this.stats[this.layer - 1];
    const z = layerHeight(this.layer, s.thickness, s.heights);
    const parts: (Node | string)[] = [
      h('strong', {}, `Layer ${this.layer.toLocaleString()} of ${s.layerCount.toLocaleString()}`),
      h('span', {}, `Z ${tidy(z, 3)} mm`),
    ];
    if (st) {
      parts.push(h('span', {}, `Area ${tidy(st.area, 1)} mm²`));
      parts.push(
        h(
          'span',
          {},
          `${st.islands} island${st.islands === 1 ? '' : 's'}${st.islands > 1 ? ` (largest ${tidy(st.largest, 1)} mm², smallest ${tidy(st.smallest, 2)} mm²)` : ''}`,
        ),
      );
      if (st.unsupported)
        parts.push(
          h(
            'span',
            { class: 'warn-text' },
            icon('warn'),
            `${st.unsupported} island${st.unsupported > 1 ? 's start' : ' starts'} in mid-air: add supports or turn the model`,
          ),
        );
    } else {
      parts.push(h('span', { class: 'muted' }, 'measuring…'));
    }
    this.renderIslands(st?.starts ?? []);
    if (this.isFaulty(this.layer)) {
      const reason = s.faults?.find((f) => f.layer === this.layer)?.reason;
      parts.push(
        h(
          'span',
          { class: 'warn-text faulty' },
          icon('warn'),
          `Outline does not close here${reason ? `: ${reason}` : ': the model has a hole'}; repair the model for a clean layer`,
        ),
      );
    }
    this.info.replaceChildren(...parts);
  }

  // Each island in mid-air framed on the image with its number, and listed with its size and
  // place and a button that supports it.
  private renderIslands(starts: IslandStart[]): void {
    const layer = this.layer;
    this.marks.replaceChildren(
      ...starts.map((s, i) => {
        const [x0, y0, x1, y1] = s.box;
        const m = h('div', { class: 'island-mark', title: `Island ${i + 1}: starts in mid-air` }, h('span', {}, String(i + 1)));
        // At least a few pixels across, so a speck is still seen when the image is fitted.
        const pad = 3;
        Object.assign(m.style, { left: `${x0 - pad}px`, top: `${y0 - pad}px`, width: `${x1 - x0 + 1 + 2 * pad}px`, height: `${y1 - y0 + 1 + 2 * pad}px` });
        return m;
      }),
    );
    this.islandList.hidden = starts.length === 0;
    this.islandList.replaceChildren(
      ...starts.map((s, i) =>
        h(
          'li',
          {},
          h('span', {}, `Island ${i + 1}: ${tidy(s.area, 2)} mm² at X ${tidy(s.x, 1)}, Y ${tidy(s.y, 1)} mm`),
          button('Support this', () => this.onSupport(s, layer), {
            icon: 'supports',
            cls: 'small',
            title: 'Add a support point at the lowest part of this island and plan the supports again',
          }),
        ),
      ),
    );
    this.applyView();
  }

  private drawMapSoon(): void {
    if (this.mapPending) return;
    this.mapPending = true;
    requestAnimationFrame(() => {
      this.mapPending = false;
      this.drawMap();
    });
  }

  // Area per layer as a bar chart along the slider, bottom layer at the bottom.
  private drawMap(): void {
    const c = this.map;
    const rect = c.getBoundingClientRect();
    const dpr = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(rect.width * dpr));
    const hgt = Math.max(1, Math.round(rect.height * dpr));
    if (c.width !== w || c.height !== hgt) {
      c.width = w;
      c.height = hgt;
    }
    const g = c.getContext('2d');
    if (!g) return;
    const style = getComputedStyle(this.el);
    g.clearRect(0, 0, w, hgt);
    const n = this.stats.length;
    if (!n) return;
    const max = this.stats.reduce((m, s) => Math.max(m, s?.area ?? 0), 0) || 1;
    const row = hgt / n;
    g.fillStyle = style.getPropertyValue('--accent-soft').trim() || '#5b8def';
    for (let i = 0; i < n; i++) {
      const s = this.stats[i];
      if (!s) continue;
      const y = hgt - (i + 1) * row;
      g.fillRect(0, y, (s.area / max) * w, Math.max(row, 1));
    }
    g.fillStyle = style.getPropertyValue('--danger').trim() || '#e5484d';
    for (let i = 0; i < n; i++) {
      if ((this.stats[i]?.unsupported ?? 0) > 0) g.fillRect(0, hgt - (i + 1) * row - 1, w, Math.max(row, 2));
    }
    g.fillStyle = style.getPropertyValue('--warn').trim() || '#f5a524';
    for (const layer of this.slice?.faulty ?? []) g.fillRect(w / 2, hgt - layer * row - 1, w / 2, Math.max(row, 2));
    g.fillStyle = style.getPropertyValue('--text').trim() || '#fff';
    g.fillRect(0, hgt - this.layer * row, w, Math.max(1, dpr));
  }

  handleKey(e: KeyboardEvent): boolean {
    const step: Record<string, number> = { ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1, PageUp: 10, PageDown: -10 };
    if (e.key in step) this.go(this.layer + step[e.key] * (e.shiftKey ? 10 : 1));
    else if (e.key === 'Home') this.go(1);
    else if (e.key === 'End') this.go(this.slice?.layerCount ?? 1);
    else if (e.key === 'n' || e.key === 'N') this.nextWarning();
    else if (e.key === '0') this.fit();
    else if (e.key === '1') this.setZoom(1);
    else if (e.key === '+' || e.key === '=') this.zoomAt(1.25);
    else if (e.key === '-') this.zoomAt(0.8);
    else return false;
    return true;
  }

  private fit(): void {
    const r = this.stage.getBoundingClientRect();
    const iw = this.img.naturalWidth || 1,
      ih = (this.img.naturalHeight || 1) * this.aspect();
    this.zoom = Math.min(r.width / iw, r.height / ih) * 0.96;
    this.pan = { x: (r.width - iw * this.zoom) / 2, y: (r.height - ih * this.zoom) / 2 };
    this.fitted = true;
    this.applyView();
  }

  private aspect(): number {
    const a = this.slice?.pixelAspect ?? 1;
    return a > 0 && Number.isFinite(a) ? a : 1;
  }

  private setZoom(z: number): void {
    const r = this.stage.getBoundingClientRect();
    this.zoomAt(z / this.zoom, r.width / 2, r.height / 2);
  }

  private zoomAt(factor: number, cx?: number, cy?: number): void {
    const r = this.stage.getBoundingClientRect();
    const x = cx ?? r.width / 2,
      y = cy ?? r.height / 2;
    const z = Math.max(0.02, Math.min(40, this.zoom * factor));
    const f = z / this.zoom;
    this.pan = { x: x - (x - this.pan.x) * f, y: y - (y - this.pan.y) * f };
    this.zoom = z;
    this.fitted = false;
    this.applyView();
  }

  private applyView(): void {
    // Pixels taller than wide are drawn so: the layer shows the model's shape in millimetres.
    this.img.style.transform = `translate(${this.pan.x}px, ${this.pan.y}px) scale(${this.zoom}, ${this.zoom * this.aspect()})`;
    this.marks.style.transform = this.img.style.transform;
    // Frames keep two screen pixels of border and a readable number at any zoom.
    this.marks.style.setProperty('--mark-scale', String(1 / this.zoom));
    this.img.classList.toggle('pixelated', this.zoom >= 2);
  }

  private installPanZoom(): void {
    let drag: { x: number; y: number; px: number; py: number } | null = null;
    this.stage.addEventListener(
      'wheel',
      (e) => {
        e.preventDefault();
        const r = this.stage.getBoundingClientRect();
        this.zoomAt(e.deltaY < 0 ? 1.15 : 1 / 1.15, e.clientX - r.left, e.clientY - r.top);
      },
      { passive: false },
    );
    this.stage.addEventListener('pointerdown', (e) => {
      drag = { x: e.clientX, y: e.clientY, px: this.pan.x, py: this.pan.y };
      this.stage.setPointerCapture(e.pointerId);
    });
    this.stage.addEventListener('pointermove', (e) => {
      if (!drag) return;
      this.pan = { x: drag.px + e.clientX - drag.x, y: drag.py + e.clientY - drag.y };
      this.fitted = false;
      this.applyView();
    });
    this.stage.addEventListener('pointerup', () => (drag = null));
    this.stage.addEventListener('dblclick', () => this.fit());
    new ResizeObserver(() => {
      if (this.fitted) this.fit();
      this.drawMapSoon();
    }).observe(this.stage);
  }
}
