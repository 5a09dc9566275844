// Plate files: a download that keeps the models' placements, the printer and the resin, and an
// upload that takes the place of the plate in one step Undo takes back.
import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { boxStl, eventually, openEditor, type Session } from './harness';

let s: Session;
beforeEach(async () => {
  s = await openEditor();
});
afterEach(async () => {
  await s?.close();
});

it('saves a plate as a download and opens it in place of the plate, printer and resin included', async () => {
  const { page } = s;
  const items = page.locator('.object-list li');
  const open = (name: string, x: number) => page.setInputFiles('stiltwork-app input[type=file]', { name, mimeType: 'model/stl', buffer: boxStl(x, 10, 5) });
  await open('block.stl', 20);
  await eventually(() => items.count(), (v) => expect(v).toBe(1), 60_000);

  // A printer other than the first, a resin of its own, and a typed placement.
  const printer = page.locator('#printer-select');
  const other = await printer.locator('option').nth(3).getAttribute('value');
  await printer.selectOption(other!);
  const resin = page.getByLabel('Resin profile');
  await resin.selectOption({ label: 'Fast mono resin' });
  await page.locator('.panel.resin summary').click();
  const exposure = page.getByLabel('Exposure', { exact: true });
  await exposure.fill('4.5');
  await exposure.press('Tab');
  await items.click();
  const x = page.getByLabel('Position X');
  await x.fill('7.25');
  await x.press('Enter');
  await eventually(() => x.inputValue(), (v) => expect(v).toBe('7.25'));

  const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Save plate' }).click()]);
  expect(download.suggestedFilename()).toBe('block.stwplate');
  const bytes = readFileSync((await download.path())!);

  // Another plate: the first printer, the standard resin, a second model.
  await printer.selectOption({ index: 0 });
  await resin.selectOption({ label: 'Standard resin' });
  await open('bar.stl', 30);
  await eventually(() => items.count(), (v) => expect(v).toBe(2), 60_000);

  // Opening twice still gives the one saved model, where it was, on the saved printer and resin.
  for (let i = 0; i < 2; i++) {
    await page.setInputFiles('stiltwork-app input.plate-input', { name: 'block.stwplate', mimeType: 'application/octet-stream', buffer: bytes });
    await eventually(() => page.locator('.notices').textContent(), (v) => expect(v).toContain('Opened block.stwplate'), 30_000);
    await eventually(() => items.allTextContents(), (v) => expect(v).toEqual([expect.stringContaining('block')]));
    await page.locator('.notice').evaluateAll((n) => n.forEach((e) => e.remove()));
  }
  expect(await printer.inputValue()).toBe(other);
  expect(await resin.locator('option:checked').textContent()).toBe('Fast mono resin');
  expect(await exposure.inputValue()).toBe('4.5');
  await items.click();
  await eventually(() => x.inputValue(), (v) => expect(v).toBe('7.25'));

  // Each opening is one step: two undos bring back the plate of two models.
  await page.keyboard.press('Control+z');
  await eventually(() => items.count(), (v) => expect(v).toBe(1));
  await page.keyboard.press('Control+z');
  await eventually(() => items.allTextContents(), (v) => expect(v).toEqual([expect.stringContaining('block'), expect.stringContaining('bar')]));
}, 240_000);
