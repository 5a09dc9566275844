// Hollowing in the editor: a 20 mm cube becomes a 2 mm shell (undoable), the cut view shows
// the cavity, the check finds the sealed cavity a cup, a drain hole placed by a click is
// listed, deleted, brought back and drilled, and the plate file keeps settings and holes. The screenshot it takes is the
// README's cut-view picture (STILTWORK_SCREENSHOTS, see screenshotPath in harness.ts).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { boxStl, eventually, openEditor, screenOf, type Session, screenshotPath } from './harness';


let s: Session;
beforeEach(async () => {
  s = await openEditor();
});
afterEach(async () => {
  await s?.close();
});

it('hollows a cube, shows its cavity, finds the cup, drills a hole by clicking, and keeps it all in the plate file', async () => {
  const { page } = s;
  await page.setInputFiles('stiltwork-app input[type=file]', { name: 'cube.stl', mimeType: 'model/stl', buffer: boxStl(20, 20, 20) });
  const item = page.locator('.object-list li', { hasText: 'cube' });
  await eventually(() => item.count(), (v) => expect(v).toBe(1), 60_000);
  await item.click();
  const panel = page.locator('.panel.hollow');
  const summary = panel.locator('.hollow-summary');
  await eventually(() => summary.textContent(), (v) => expect(v).toBe('cube is solid.'));
  const triangles = () => page.locator('.status').textContent().then((t) => Number(/([\d,]+) triangles/.exec(t ?? '')![1].replace(/,/g, '')));
  expect(await triangles()).toBe(12);

  await panel.getByLabel('Wall thickness').fill('2');
  await panel.getByLabel('Wall thickness').press('Enter');
  await panel.getByLabel('Precision').selectOption({ label: '4 · fine' });
  await panel.getByRole('button', { name: 'Hollow' }).click();
  await eventually(() => summary.textContent(), (v) => expect(v).toBe('hollow 2 mm'), 120_000);
  expect(await triangles()).toBeGreaterThan(100);
  await eventually(() => page.locator('.panel.flow .step', { hasText: 'Hollow and holes' }).textContent(), (v) => expect(v).toContain('hollow 2 mm'));

  // The cut view at mid-height shows the inner wall: the picture changes when it is switched on.
  const view = page.locator('stiltwork-app canvas').first();
  await page.getByRole('button', { name: 'Frame', exact: true }).click();
  const whole = await view.screenshot();
  await panel.getByLabel('Cut view').check();
  await panel.getByLabel('Cut height').fill('10');
  await eventually(() => view.screenshot(), (v) => expect(v.equals(whole)).toBe(false));
  await panel.getByLabel('Cut view').scrollIntoViewIfNeeded();
  await page.screenshot({ path: screenshotPath('hollow-cut.png') });
  await panel.getByLabel('Cut view').uncheck();

  // Undo brings the solid back; redo the shell.
  await page.getByRole('button', { name: 'Undo' }).click();
  await eventually(() => summary.textContent(), (v) => expect(v).toBe('cube is solid.'));
  expect(await triangles()).toBe(12);
  await page.getByRole('button', { name: 'Redo' }).click();
  await eventually(() => summary.textContent(), (v) => expect(v).toBe('hollow 2 mm'));

  // The sealed cavity holds resin: one cup, marked, listed; a click on it frames it.
  await panel.getByRole('button', { name: 'Check for cups and traps' }).click();
  const cups = panel.locator('.cup-list li');
  await eventually(() => cups.allTextContents(), (v) => expect(v.join('|')).toMatch(/^Cup 1: about \d+ mm³/), 60_000);
  await cups.first().click();
  await eventually(() => cups.first().getAttribute('class'), (v) => expect(v).toBe('selected'));

  // A drain hole through the top wall, placed by a click on the top face.
  await panel.getByLabel('Radius').fill('1.5');
  await panel.getByLabel('Depth').fill('4');
  await panel.getByRole('button', { name: 'Place holes' }).click();
  await page.getByRole('button', { name: 'Frame', exact: true }).click();
  const top = await screenOf(page, [0, 0, 20]);
  await page.mouse.click(top.x, top.y);
  const holes = panel.locator('.hole-list li');
  await eventually(() => holes.allTextContents(), (v) => expect(v).toEqual(['Hole 1: ⌀ 3.0 mm, 4 mm deep']));
  await panel.getByRole('button', { name: 'Done placing' }).click();
  await holes.first().getByRole('button', { name: 'Delete hole' }).click();
  await eventually(() => holes.count(), (v) => expect(v).toBe(0));
  await page.getByRole('button', { name: 'Undo' }).click();
  await eventually(() => holes.count(), (v) => expect(v).toBe(1));
  const before = await triangles();
  await panel.getByRole('button', { name: 'Drill holes' }).click();
  await eventually(() => summary.textContent(), (v) => expect(v).toBe('hollow 2 mm, 1 hole'), 60_000);
  expect(await triangles()).not.toBe(before);
  await eventually(() => holes.allTextContents(), (v) => expect(v).toEqual(['Hole 1: ⌀ 3.0 mm, 4 mm deep, drilled']));

  const [saved] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Save plate' }).click()]);
  const bytes = readFileSync((await saved.path())!);
  await page.keyboard.press('Delete');
  await eventually(() => page.locator('.object-list li').count(), (v) => expect(v).toBe(0));
  await page.setInputFiles('stiltwork-app input.plate-input', { name: 'cube.stwplate', mimeType: 'application/octet-stream', buffer: bytes });
  await eventually(() => page.locator('.object-list li').count(), (v) => expect(v).toBe(1), 30_000);
  await page.locator('.object-list li').click();
  await eventually(() => summary.textContent(), (v) => expect(v).toBe('hollow 2 mm, 1 hole'));
  expect(await triangles()).toBeGreaterThan(100);
});
