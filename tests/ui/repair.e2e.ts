// A downloaded model with holes, fins and inward facets: the editor shows its health check, the
// slice button warns, Repair mends what can be mended, and undo and redo move between the two
// meshes. The
// screenshot it takes is the README's health-check picture (STILTWORK_SCREENSHOTS, see
// screenshotPath in harness.ts).
import { existsSync } from 'node:fs';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { eventually, openEditor, type Session, screenshotPath } from './harness';

const HEAD = '/usr/share/opencascade/data/stl/head.stl';

let s: Session;
beforeEach(async () => {
  s = await openEditor();
});
afterEach(async () => {
  await s?.close();
});

it.skipIf(!existsSync(HEAD))('checks head.stl on opening, repairs it, and undoes and redoes the repair', async () => {
  const { page } = s;
  await page.setInputFiles('stiltwork-app input[type=file]', HEAD);
  const item = page.locator('.object-list li', { hasText: 'head' });
  await eventually(() => item.count(), (v) => expect(v).toBe(1), 60_000);
  await item.click();
  const health = page.locator('.panel.models .health');
  await eventually(() => health.textContent(), (v) => expect(v).toMatch(/Needs repair: [\d,]+ open edges/), 30_000);
  expect(await item.locator('.badge.health-badge').count()).toBe(1);
  await eventually(() => page.locator('.notice').count(), (v) => expect(v).toBe(0), 20_000);
  await page.screenshot({ path: screenshotPath('health.png') });

  // Slicing is not blocked, but warned about (at the size the head prints at).
  const scale = page.getByLabel('Scale X');
  await scale.fill('18');
  await scale.press('Enter');
  await eventually(() => item.locator('.badge.warn').count(), (v) => expect(v).toBe(0));
  await page.getByRole('button', { name: 'Slice', exact: true }).click();
  await eventually(() => page.locator('.notice.warn').textContent(), (v) => expect(v).toContain('open edges or inside-out parts'), 20_000);
  await eventually(() => page.locator('.layer-info').textContent(), (v) => expect(v).toMatch(/Layer 1 of \d+/), 180_000);
  await page.keyboard.press('v');

  await item.click();
  const before = (await health.textContent()) ?? '';
  expect(before).toMatch(/facing inward|shared by three facets/);
  await health.getByRole('button', { name: 'Repair' }).click();
  // What is left is what repair cannot mend (the head's long open seams), without a button.
  await eventually(() => health.textContent(), (v) => expect(v).toMatch(/^Repaired; left as it is: [\d,]+ open edges/), 60_000);
  const after = (await health.textContent()) ?? '';
  expect(after).not.toMatch(/facing inward|shared by three facets|duplicate/);
  expect(await health.getByRole('button', { name: 'Repair' }).count()).toBe(0);
  expect(await item.locator('.badge.health-badge').count()).toBe(0);

  await page.getByRole('button', { name: 'Undo' }).click();
  await eventually(() => health.textContent(), (v) => expect(v).toBe(before));
  await page.getByRole('button', { name: 'Redo' }).click();
  await eventually(() => health.textContent(), (v) => expect(v).toBe(after));
});
