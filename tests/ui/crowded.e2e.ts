// A crowded plate: models opened together are framed together, overlapping models are marked,
// and copies land on free spots inside the build volume.
import { afterEach, beforeEach, expect, it } from 'vitest';
import { boxStl, eventually, openEditor, type Session } from './harness';

let s: Session;
beforeEach(async () => {
  s = await openEditor();
});
afterEach(async () => {
  await s?.close();
});

// Where the models' boxes fall on the screen, in the view's -1..1 coordinates.
async function screenExtent() {
  return s.page.evaluate(() => {
    type V = { set(x: number, y: number, z: number): V; applyMatrix4(m: unknown): V; project(c: unknown): V; x: number; y: number };
    type Shown = { mesh: { matrixWorld: unknown; position: V; geometry: { boundingBox: { min: V; max: V } } } };
    const view = (document.querySelector('stiltwork-app') as unknown as { viewport: { shown: Map<string, Shown>; camera: { updateMatrixWorld(): void } } }).viewport;
    view.camera.updateMatrixWorld();
    let x0 = Infinity, x1 = -Infinity, y0 = Infinity, y1 = -Infinity;
    for (const { mesh } of view.shown.values()) {
      const b = mesh.geometry.boundingBox;
      for (const cx of [b.min.x, b.max.x]) for (const cy of [b.min.y, b.max.y]) for (const cz of [b.min.z, b.max.z]) {
        const p = mesh.position.clone().set(cx, cy, cz).applyMatrix4(mesh.matrixWorld).project(view.camera) as unknown as V;
        x0 = Math.min(x0, p.x); x1 = Math.max(x1, p.x); y0 = Math.min(y0, p.y); y1 = Math.max(y1, p.y);
      }
    }
    return { x0, x1, y0, y1 };
  });
}

it('frames models opened together, marks overlaps and puts copies on free spots', async () => {
  const { page } = s;
  const items = page.locator('.object-list li');
  const status = page.locator('.status');
  await page.setInputFiles('stiltwork-app input[type=file]', [
    { name: 'a.stl', mimeType: 'model/stl', buffer: boxStl(20, 20, 10) },
    { name: 'b.stl', mimeType: 'model/stl', buffer: boxStl(12, 12, 6) },
    { name: 'c.stl', mimeType: 'model/stl', buffer: boxStl(8, 30, 4) },
  ]);
  await eventually(() => items.count(), (v) => expect(v).toBe(3), 60_000);
  // All three in view, and filling it rather than lost in the build volume.
  await eventually(screenExtent, (e) => {
    for (const v of [e.x0, e.x1, e.y0, e.y1]) expect(Math.abs(v)).toBeLessThanOrEqual(1);
    expect(Math.max(e.x1 - e.x0, e.y1 - e.y0)).toBeGreaterThan(1);
  });
  await expect(status.textContent()).resolves.not.toMatch(/overlap/);

  // b moved onto a: both are marked, and the status says so.
  const place = async (name: string, x: string, y: string) => {
    await items.filter({ hasText: new RegExp(`^${name}`) }).click();
    for (const [label, v] of [['Position X', x], ['Position Y', y]]) {
      const field = page.getByLabel(label);
      await field.fill(v);
      await field.press('Enter');
    }
  };
  await place('c', '-20', '30');
  await place('a', '24', '0');
  await place('b', '20', '4');
  await eventually(() => status.textContent(), (v) => expect(v).toContain('2 models overlap'));
  // (The models are listed in the order their files finished loading.)
  expect((await items.filter({ has: page.locator('.badge.overlap') }).allTextContents()).sort()).toEqual([expect.stringMatching(/^a/), expect.stringMatching(/^b/)]);
  await place('b', '-20', '-40');
  await eventually(() => status.textContent(), (v) => expect(v).not.toContain('overlap'));

  // Copies of a, which stands at the right edge of the plate: each lands inside the volume and
  // clear of every other model.
  await items.filter({ hasText: /^a/ }).click();
  for (let i = 0; i < 3; i++) {
    await page.keyboard.press('Control+d');
    await eventually(() => items.count(), (v) => expect(v).toBe(4 + i));
    await items.filter({ hasText: /^a/ }).first().click();
  }
  const text = (await status.textContent()) ?? '';
  expect(text).toContain('6 models');
  expect(text).not.toMatch(/outside|overlap/);
}, 240_000);
