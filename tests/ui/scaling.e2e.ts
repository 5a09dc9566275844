// Scaling with the gizmo and by typing: the centre handle follows the drag's length, the axis
// handles keep proportions when asked, and a typed size keeps a typed lift.
import { afterEach, beforeEach, expect, it } from 'vitest';
import { boxStl, eventually, openEditor, type Session } from './harness';

let s: Session;
beforeEach(async () => {
  s = await openEditor();
});
afterEach(async () => {
  await s?.close();
});

// Page coordinates of the gizmo's centre and of the outer end of its handle for an axis.
async function handles(axis: 'X' | 'Y' | 'Z') {
  return s.page.evaluate((axis) => {
    type V = { x: number; y: number; z: number; clone(): V; project(c: unknown): V };
    type O = {
      name: string; children: O[]; geometry: { computeBoundingBox(): void; boundingBox: { getCenter(v: V): V } };
      position: V; getWorldPosition(v: V): V; localToWorld(v: V): V; updateMatrixWorld(f: boolean): void;
    };
    const view = (document.querySelector('stiltwork-app') as unknown as {
      viewport: { camera: unknown; renderer: { domElement: HTMLCanvasElement }; gizmo: { object: O; getHelper(): O; _gizmo: { picker: { scale: O } } } };
    }).viewport;
    view.gizmo.getHelper().updateMatrixWorld(true);
    const rect = view.renderer.domElement.getBoundingClientRect();
    const toPage = (p: V) => ({ x: rect.left + ((p.x + 1) / 2) * rect.width, y: rect.top + ((1 - p.y) / 2) * rect.height });
    // The handles' shapes are built into their geometry; the outer one lies on the positive side.
    const centreOf = (o: O) => {
      o.geometry.computeBoundingBox();
      return o.geometry.boundingBox.getCenter(o.position.clone());
    };
    const key = axis.toLowerCase() as 'x' | 'y' | 'z';
    const handle = view.gizmo._gizmo.picker.scale.children.find((c) => c.name === axis && centreOf(c)[key] > 0)!;
    const world = handle.localToWorld(centreOf(handle));
    return { centre: toPage(view.gizmo.object.getWorldPosition(handle.position.clone()).project(view.camera)), handle: toPage(world.project(view.camera)) };
  }, axis);
}

it('scales in proportion to the drag, keeps proportions on the axis handles when asked, and keeps a typed lift', async () => {
  const { page } = s;
  await page.setInputFiles('stiltwork-app input[type=file]', { name: 'cube.stl', mimeType: 'model/stl', buffer: boxStl(20, 20, 20) });
  const item = page.locator('.object-list li');
  await eventually(() => item.count(), (v) => expect(v).toBe(1), 60_000);
  await item.click();
  // The whole plate in view, as the handles' drags below are sized for (a new model is framed).
  await page.getByRole('button', { name: '3D', exact: true }).click();
  const field = (label: string) => page.getByLabel(label, { exact: true });
  const type = async (label: string, v: string) => {
    await field(label).fill(v);
    await field(label).press('Enter');
  };
  const scales = async () => Promise.all(['X', 'Y', 'Z'].map(async (a) => Number(await field(`Scale ${a}`).inputValue())));
  const drag = async (from: { x: number; y: number }, dx: number, dy: number) => {
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + dx, from.y + dy, { steps: 8 });
    await page.mouse.up();
  };
  await type('Scale X', '60');
  await eventually(scales, (v) => expect(v).toEqual([60, 60, 60]));
  await page.keyboard.press('r');

  // 40 pixels to the right on the centre handle: a fifth more, on every axis.
  const h = await handles('X');
  await drag(h.centre, 40, 0);
  const [x, y, z] = await eventually(scales, (v) => expect(v[0]).not.toBe(60));
  expect(x).toBeCloseTo(72, 0);
  expect([y, z]).toEqual([x, x]);

  // The X handle pulled outwards with proportions kept: all three grow alike.
  const along = (p: typeof h, px: number) => {
    const len = Math.hypot(p.handle.x - p.centre.x, p.handle.y - p.centre.y);
    return [((p.handle.x - p.centre.x) / len) * px, ((p.handle.y - p.centre.y) / len) * px] as const;
  };
  const hx = await handles('X');
  await drag(hx.handle, ...along(hx, 40));
  const kept = await eventually(scales, (v) => expect(v[0]).toBeGreaterThan(x));
  expect(kept[1]).toBe(kept[0]);
  expect(kept[2]).toBe(kept[0]);

  // Without: only Y changes.
  await page.getByLabel('Keep proportions').uncheck();
  const hy = await handles('Y');
  await drag(hy.handle, ...along(hy, 40));
  const free = await eventually(scales, (v) => expect(v[1]).toBeGreaterThan(kept[1]));
  expect([free[0], free[2]]).toEqual([kept[0], kept[2]]);

  // A typed lift of the model's lowest point stays through a typed size.
  await page.getByLabel('Keep proportions').check();
  await type('Position Z', '40');
  const lowest = async () => Number(await field('Position Z').inputValue()) - Number(await field('Size Z').inputValue()) / 2;
  const lift = await eventually(lowest, (v) => expect(v).toBeGreaterThan(20));
  await type('Size X', '30');
  await eventually(() => field('Size Z').inputValue(), (v) => expect(Number(v)).toBeCloseTo(30 * (free[2] / free[0]), 1));
  expect(await lowest()).toBeCloseTo(lift, 1);
}, 240_000);
