// A 2 000 000-facet model: once it is in the view (as a lighter stand-in), orbiting, selecting,
// framing and moving it never freeze the page's main thread (Long Tasks API). Drawing the full
// mesh held it for 1.2 to 4.6 s at a time; with the stand-in the tasks stay under 100 ms on a
// quiet machine, and reach about 120 ms when other builds load the two cores, so the bound sits
// well above the one and well below the other.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { eventually, openEditor, rippledSlabStl, type Session } from './harness';

let s: Session;
let dir: string;
beforeEach(async () => {
  s = await openEditor();
  dir = mkdtempSync(join(tmpdir(), 'stw-big-'));
});
afterEach(async () => {
  await s?.close();
  rmSync(dir, { recursive: true, force: true });
});

const kLongestTaskMs = 250;

it('keeps every main-thread task short once a 2 000 000-facet model has loaded', async () => {
  const { page } = s;
  const file = join(dir, 'slab.stl');
  // Too large to hand over as a buffer.
  writeFileSync(file, rippledSlabStl(1000));
  await page.setInputFiles('stiltwork-app input[type=file]', file);
  await eventually(() => page.locator('.status').textContent(), (v) => expect(v).toMatch(/2,00\d,\d{3} triangles/), 200_000);
  // Loaded: the model is in the view, drawn within the view's budget.
  type View = { viewport: { shownTriangles(): number; triangleBudget: number } };
  const shown = () => page.evaluate(() => {
    const v = (document.querySelector('stiltwork-app') as unknown as View).viewport;
    return { triangles: v.shownTriangles(), budget: v.triangleBudget };
  });
  const view = await eventually(shown, (v) => expect(v.triangles).toBeGreaterThan(0), 60_000);
  expect(view.triangles).toBeLessThanOrEqual(view.budget);
  expect(view.triangles).toBeGreaterThan(view.budget / 4);
  // The view says the model is drawn simplified.
  await eventually(() => page.locator('.status').textContent(), (v) => expect(v).toContain('shown simplified'));
  await page.evaluate(() => {
    const w = window as unknown as { longTasks: number[] };
    w.longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) w.longTasks.push(Math.round(e.duration));
    }).observe({ type: 'longtask' });
  });
  await page.waitForTimeout(3000);

  const canvas = (await page.locator('canvas').first().boundingBox())!;
  const cx = canvas.x + canvas.width / 2, cy = canvas.y + canvas.height / 2;
  // Orbit.
  await page.mouse.move(cx + 150, cy + 150);
  await page.mouse.down();
  await page.mouse.move(cx + 350, cy + 200, { steps: 20 });
  await page.mouse.up();
  // Select by the list, frame, and move by typing.
  await page.locator('.object-list li').click();
  await page.keyboard.press('f');
  await page.waitForTimeout(1500);
  const x = page.getByLabel('Position X');
  await x.fill('3');
  await x.press('Enter');
  await eventually(() => x.inputValue(), (v) => expect(v).toBe('3'));
  await page.waitForTimeout(3000);

  const tasks = await page.evaluate(() => (window as unknown as { longTasks: number[] }).longTasks);
  expect(Math.max(0, ...tasks), `long tasks: ${tasks.join(', ')} ms`).toBeLessThanOrEqual(kLongestTaskMs);

  // A copy moved onto the model: the overlap check of two 2 000 000-facet meshes runs off the
  // page's thread and its answer shows. (Not timed: right after the copy, a few tasks of a
  // software-rendered browser still take 110 to 170 ms.)
  const y = await page.getByLabel('Position Y').inputValue();
  await page.keyboard.press('Control+d');
  await eventually(() => page.locator('.object-list li').count(), (v) => expect(v).toBe(2));
  for (const [label, v] of [['Position X', '13'], ['Position Y', y]]) {
    const field = page.getByLabel(label);
    await field.fill(v);
    await field.press('Enter');
  }
  await eventually(() => page.locator('.status').textContent(), (v) => expect(v).toContain('2 models overlap'), 30_000);
}, 400_000);
