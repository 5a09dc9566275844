// Small DOM helpers: the interface is plain TypeScript over the DOM, with no framework, so the
// bundle stays small and every update is explicit.

type Attrs = Record<string, string | number | boolean | null | undefined | EventListener>;
type Child = Node | string | null | undefined | false;

export function h<K extends keyof HTMLElementTagNameMap>(tag: K, attrs: Attrs = {}, ...children: Child[]): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (v === null || v === undefined || v === false) continue;
    if (k.startsWith('on') && typeof v === 'function') el.addEventListener(k.slice(2), v as EventListener);
    else if (k === 'class') el.className = String(v);
    else if (v === true) el.setAttribute(k, '');
    else el.setAttribute(k, String(v));
  }
  append(el, children);
  return el;
}

export function append(el: Element, children: Child[]): void {
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    el.append(typeof c === 'string' ? document.createTextNode(c) : c);
  }
}

export function clear(el: Element): void {
  while (el.firstChild) el.removeChild(el.firstChild);
}

// Line icons drawn on a 24-unit grid, stroked with the current text colour.
const ICONS: Record<string, string> = {
  open: 'M3 7h6l2 2h10v10H3z M3 7V5h6',
  save: 'M5 3h11l3 3v15H5z M8 3v6h8V3 M8 21v-7h8v7',
  load: 'M4 14v6h16v-6 M12 4v11 M7 10l5 5 5-5',
  undo: 'M9 14L4 9l5-5 M4 9h11a5 5 0 0 1 0 10h-3',
  redo: 'M15 14l5-5-5-5 M20 9H9a5 5 0 0 0 0 10h3',
  copy: 'M8 8h12v12H8z M4 16V4h12',
  trash: 'M4 7h16 M9 7V4h6v3 M6 7l1 13h10l1-13',
  move: 'M12 3v18 M3 12h18 M12 3l-3 3 M12 3l3 3 M12 21l-3-3 M12 21l3-3 M3 12l3-3 M3 12l3 3 M21 12l-3-3 M21 12l-3 3',
  rotate: 'M20 12a8 8 0 1 1-3-6.2 M20 4v5h-5',
  scale: 'M4 20L20 4 M14 4h6v6 M4 14v6h6',
  floor: 'M4 20h16 M12 4v11 M8 11l4 4 4-4',
  center: 'M12 3v4 M12 17v4 M3 12h4 M17 12h4 M9 9h6v6H9z',
  frame: 'M4 9V4h5 M15 4h5v5 M20 15v5h-5 M9 20H4v-5',
  sun: 'M12 8a4 4 0 1 1 0 8 4 4 0 0 1 0-8z M12 2v2 M12 20v2 M2 12h2 M20 12h2 M5 5l1.5 1.5 M17.5 17.5L19 19 M5 19l1.5-1.5 M17.5 6.5L19 5',
  moon: 'M20 14A8 8 0 1 1 10 4a6 6 0 0 0 10 10z',
  help: 'M12 21a9 9 0 1 1 0-18 9 9 0 0 1 0 18z M9.5 9a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .9-1 1.6V14 M12 17v.5',
  layers: 'M12 3l9 5-9 5-9-5z M3 13l9 5 9-5',
  cube: 'M12 2l9 5v10l-9 5-9-5V7z M12 12l9-5 M12 12v10 M12 12L3 7',
  download: 'M12 3v12 M7 10l5 5 5-5 M4 19h16',
  send: 'M3 11l18-8-8 18-2-8z',
  plus: 'M12 5v14 M5 12h14',
  search: 'M10 17a7 7 0 1 1 0-14 7 7 0 0 1 0 14z M15 15l6 6',
  warn: 'M12 3l10 18H2z M12 10v5 M12 18v.5',
  close: 'M6 6l12 12 M18 6L6 18',
  slice: 'M3 7h18 M3 12h18 M3 17h18',
  prev: 'M15 5l-7 7 7 7',
  next: 'M9 5l7 7-7 7',
  first: 'M17 5l-7 7 7 7 M7 5v14',
  last: 'M7 5l7 7-7 7 M17 5v14',
  printer: 'M6 9V3h12v6 M6 18H3v-9h18v9h-3 M7 14h10v7H7z',
  check: 'M5 12l5 5 9-10',
  split: 'M4 4h7v7H4z M13 13h7v7h-7z',
  compass: 'M12 21a9 9 0 1 1 0-18 9 9 0 0 1 0 18z M15 9l-2 5-4 1 2-5z',
  supports: 'M4 6h16 M8 6v8l-3 6 M16 6v8l3 6 M12 6v14 M8 14h8',
  edit: 'M4 20h4L19 9l-4-4L4 16z M13 7l4 4',
  drop: 'M12 3c4 5 6 8 6 11a6 6 0 0 1-12 0c0-3 2-6 6-11z',
};

export function icon(name: string): SVGSVGElement {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('class', 'icon');
  svg.setAttribute('aria-hidden', 'true');
  const path = document.createElementNS(ns, 'path');
  path.setAttribute('d', ICONS[name] ?? '');
  svg.append(path);
  return svg;
}

export function button(label: string, onClick: () => void, opts: { icon?: string; title?: string; cls?: string; iconOnly?: boolean } = {}): HTMLButtonElement {
  const b = h('button', {
    type: 'button',
    class: opts.cls ?? '',
    title: opts.title ?? (opts.iconOnly ? label : undefined),
    'aria-label': opts.iconOnly ? label : undefined,
  });
  if (opts.icon) b.append(icon(opts.icon));
  if (!opts.iconOnly) b.append(h('span', {}, label));
  b.addEventListener('click', onClick);
  return b;
}

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(0)} KB`;
  if (n < 1024 * 1024 * 1024) return `${(n / 1024 / 1024).toFixed(1)} MB`;
  return `${(n / 1024 / 1024 / 1024).toFixed(2)} GB`;
}

export function formatMm(v: number, digits = 1): string {
  return `${v.toFixed(digits)} mm`;
}

export function saveBlob(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  const a = h('a', { href: url, download: name });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}
