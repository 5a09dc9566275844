// The whole preparation of one model with every request's body counted: open, repair,
// auto-orient, hollow, drill, supports, arrange, slice and download. The model goes up once;
// every later step sends settings and ids, never a mesh the server already holds.
import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { eventually, figurineStl, openEditor, screenOf, type Session } from './harness';

let s: Session;
beforeEach(async () => {
  s = await openEditor();
}, 600_000);
afterEach(async () => {
  await s?.close();
}, 600_000);

// Routes that take a mesh in their body: the document's editor has no business with them.
const MESH_ROUTES = /^\/(repair|split|hollowing|hole|cup|support\/tree|support\/mesh|tight|printer\/slice\/preview|mesh\/set)$/;

it('uploads the model once and no mesh the server holds from opening to a print file', async () => {
  const { page } = s;
  // Every body the page sends, measured where it is sent (the browser's request log leaves out
  // the files of an upload): the bytes of strings, files and buffers, form fields summed.
  await page.addInitScript(() => {
    const sizeOf = (b: unknown): number => {
      if (b === null || b === undefined) return 0;
      if (typeof b === 'string') return new TextEncoder().encode(b).byteLength;
      if (b instanceof Blob) return b.size;
      if (b instanceof ArrayBuffer || ArrayBuffer.isView(b)) return b.byteLength;
      if (b instanceof FormData) return [...b.values()].reduce((n: number, v) => n + sizeOf(v), 0);
      return 0;
    };
    const log: { url: string; method: string; bytes: number }[] = [];
    (window as unknown as { sentBodies: typeof log }).sentBodies = log;
    const fetched = window.fetch;
    window.fetch = (input, init) => {
      const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
      log.push({ url: new URL(url, location.href).href, method: init?.method ?? 'GET', bytes: sizeOf(init?.body) });
      return fetched(input, init);
    };
    const open = XMLHttpRequest.prototype.open;
    const send = XMLHttpRequest.prototype.send;
    XMLHttpRequest.prototype.open = function (this: XMLHttpRequest & { asked?: [string, string] }, method: string, url: string | URL, ...rest: unknown[]) {
      this.asked = [method, new URL(url, location.href).href];
      return (open as (...a: unknown[]) => void).call(this, method, url, ...rest);
    };
    XMLHttpRequest.prototype.send = function (this: XMLHttpRequest & { asked?: [string, string] }, body?: Document | XMLHttpRequestBodyInit | null) {
      if (this.asked) log.push({ url: this.asked[1], method: this.asked[0], bytes: sizeOf(body) });
      return send.call(this, body);
    };
  });
  await page.reload();
  await page.waitForSelector('stiltwork-app .topbar');
  await page.getByLabel('Printer', { exact: true }).selectOption('preset:mars');
  // CGAL's mannequin, open at the neck (one opening of 64 edges).
  const model = figurineStl('mannequin-devil', 60);
  await page.setInputFiles('stiltwork-app input[type=file]', { name: 'mannequin.stl', mimeType: 'model/stl', buffer: model });
  const item = page.locator('.object-list li', { hasText: 'mannequin' });
  await eventually(() => item.count(), (v) => expect(v).toBe(1), 60_000);
  await item.click();
  const idle = () => eventually(() => page.locator('.task').count(), (v) => expect(v).toBe(0), 240_000);
  const mesh = () =>
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    page.evaluate(() => (document.querySelector('stiltwork-app') as any).plate.objects[0].meshUUID as string);

  // Repair, then auto-orient.
  const health = page.locator('.panel.models .health');
  await eventually(() => health.textContent(), (v) => expect(v).toContain('Needs repair'), 30_000);
  let before = await mesh();
  await health.getByRole('button', { name: 'Repair' }).click();
  await eventually(mesh, (v) => expect(v).not.toBe(before), 60_000);
  await page.getByRole('button', { name: 'Auto-orient' }).click();
  await eventually(() => page.locator('.panel.flow .step', { hasText: 'Orientation' }).textContent(), (v) => expect(v).toContain('auto-oriented'), 60_000);
  await idle();

  // Hollow with a 2 mm wall, one drain hole from the top.
  const panel = page.locator('.panel.hollow');
  const summary = panel.locator('.hollow-summary');
  await panel.getByLabel('Wall thickness').fill('2');
  await panel.getByLabel('Wall thickness').press('Enter');
  await panel.getByRole('button', { name: 'Hollow' }).click();
  // Health's repair leaves the neck open: hollowing asks to close every hole first.
  const refused = page.locator('.notice', { hasText: 'hollowing needs a closed surface' });
  await eventually(() => refused.count(), (v) => expect(v).toBe(1));
  before = await mesh();
  await refused.getByRole('button', { name: 'Repair' }).click();
  await eventually(mesh, (v) => expect(v).not.toBe(before), 120_000);
  await panel.getByRole('button', { name: 'Hollow' }).click();
  await eventually(() => summary.textContent(), (v) => expect(v).toBe('hollow 2 mm'), 240_000);
  await panel.getByLabel('Radius').fill('1.5');
  await panel.getByLabel('Depth').fill('4');
  await panel.getByRole('button', { name: 'Place holes' }).click();
  await page.getByRole('button', { name: 'Top', exact: true }).click();
  await page.getByRole('button', { name: 'Frame', exact: true }).click();
  const top = await page.evaluate(() => {
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    const app = document.querySelector('stiltwork-app') as any;
    const b = app.worldBounds(app.plate.objects[0].id);
    return [(b.min[0] + b.max[0]) / 2, (b.min[1] + b.max[1]) / 2, b.max[2]] as [number, number, number];
  });
  const at = await screenOf(page, top);
  await page.mouse.click(at.x, at.y);
  await eventually(() => panel.locator('.hole-list li').count(), (v) => expect(v).toBe(1));
  await panel.getByRole('button', { name: 'Done placing' }).click();
  await panel.getByRole('button', { name: 'Drill holes' }).click();
  await eventually(() => summary.textContent(), (v) => expect(v).toBe('hollow 2 mm, 1 hole'), 120_000);

  // Supports, then arrange the plate.
  const supports = page.locator('.panel.supports');
  await supports.getByRole('button', { name: 'Light' }).click();
  await supports.getByRole('button', { name: 'Generate supports' }).click();
  await eventually(() => supports.locator('.support-status').textContent(), (v) => expect(v).toMatch(/^[\d,]+ supports/), 240_000);
  await page.getByRole('button', { name: 'Arrange', exact: true }).click();
  await page.locator('dialog[open]').getByRole('button', { name: 'Arrange' }).click();
  await idle();
  expect(await supports.locator('.support-status').textContent()).not.toContain('stale');

  // Slice and download the print file.
  await page.getByRole('button', { name: 'Slice', exact: true }).click();
  await eventually(() => page.locator('.layer-info').textContent(), (v) => expect(v).toMatch(/Layer 1 of \d+/), 240_000);
  await page.keyboard.press('v');
  await page.getByLabel('Print file format').selectOption('ctb');
  const [ctb] = await Promise.all([
    page.waitForEvent('download', { timeout: 180_000 }),
    page.locator('.panel.slice .row button', { hasText: 'Download' }).click(),
  ]);
  expect(readFileSync((await ctb.path())!).readUInt32LE(0)).toBe(0x12fd0086);

  // One upload of the model; no mesh route; every other body together a small part of the model.
  const sent = (await page.evaluate(() => (window as unknown as { sentBodies: { url: string; method: string; bytes: number }[] }).sentBodies)).filter((r) =>
    r.url.includes('/api/editor/v1/'),
  );
  const path = (u: string) => new URL(u).pathname.replace('/api/editor/v1', '');
  expect(sent.filter((r) => path(r.url).startsWith('/parse/mesh')).length).toBe(1);
  expect(sent.filter((r) => r.method !== 'GET' && MESH_ROUTES.test(path(r.url))).map((r) => path(r.url))).toEqual([]);
  const size = model.byteLength;
  const total = sent.reduce((n, r) => n + r.bytes, 0);
  const others = total - sent.filter((r) => path(r.url).startsWith('/parse/mesh')).reduce((n, r) => n + r.bytes, 0);
  console.log(`request bodies: ${total} bytes in all for a ${size}-byte model, ${others} besides its upload, in ${sent.length} requests`);
  expect(total).toBeLessThan(1.2 * size + 64 * 1024);
  expect(others).toBeLessThan(64 * 1024);
}, 600_000);
