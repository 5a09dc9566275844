// A printer of one's own: added through its form with a screen of pixels taller than wide, kept
// by the server across a reload, sliced for in its own format, refused with the reason when a
// figure is wrong, and removed again.
import { afterEach, beforeEach, expect, it } from 'vitest';
import { boxStl, eventually, openEditor, type Session } from './harness';

let s: Session;
beforeEach(async () => {
  s = await openEditor();
});
afterEach(async () => {
  await s?.close();
});

it('adds, keeps, slices for and removes a printer of ones own', async () => {
  const { page } = s;
  const printer = page.getByLabel('Printer', { exact: true });
  // The server's catalogue has arrived, today's screens with it.
  await eventually(() => printer.locator('option[value="preset:saturn4-ultra"]').count(), (v) => expect(v).toBe(1), 30_000);

  const fillOwn = async (figures: Record<string, string>) => {
    await page.getByRole('button', { name: 'Own…' }).click();
    const dialog = page.locator('dialog');
    for (const [label, value] of Object.entries(figures)) await dialog.getByLabel(label, { exact: true }).fill(value);
    await dialog.getByLabel('Print file format', { exact: true }).selectOption('goo');
    await dialog.getByRole('button', { name: 'Add printer' }).click();
  };
  const figures = {
    Name: 'Workshop 12K',
    'Screen width (pixels)': '2000',
    'Screen height (pixels)': '1000',
    'Pixel width (µm)': '19',
    'Pixel height (µm)': '24',
    'Build height (mm)': '120',
  };
  await fillOwn({ ...figures, 'Pixel width (µm)': '0' });
  await eventually(() => page.locator('.notice.error').textContent(), (v) => expect(v ?? '').toContain('pixel width must be 1 to 1000 µm (got 0)'));

  await fillOwn(figures);
  await eventually(() => printer.inputValue(), (v) => expect(v).toBe('preset:own-workshop-12k'));
  expect(await page.locator('#printer-select optgroup[label="Your printers"] option').allTextContents()).toEqual(['Workshop 12K  (.goo)']);
  const facts = page.locator('.panel.printer .facts');
  await eventually(() => facts.textContent(), (v) => expect(v).toBe('38 × 24 × 120 mm · 2000 × 1000 px, 19 × 24 µm · .goo'));

  // The server keeps it: a reload lists it again, still chosen.
  await page.reload();
  await eventually(() => printer.inputValue(), (v) => expect(v).toBe('preset:own-workshop-12k'), 30_000);

  // A plate sliced for it offers its own format first.
  await page.setInputFiles('stiltwork-app input[type=file]', { name: 'cube.stl', mimeType: 'model/stl', buffer: boxStl(10, 10, 2) });
  await eventually(() => page.locator('.object-list li').count(), (v) => expect(v).toBe(1), 60_000);
  await page.getByRole('button', { name: 'Slice', exact: true }).click();
  await eventually(() => page.getByRole('button', { name: 'Download .goo for Workshop 12K' }).isVisible(), (v) => expect(v).toBe(true), 60_000);
  // The layer viewer draws the screen as it is in mm, 38 × 24, not as its 2000 × 1000 pixels.
  await eventually(async () => {
    const box = await page.locator('.layer-img').boundingBox();
    return box ? box.width / box.height : 0;
  }, (v) => expect(v).toBeCloseTo(38 / 24, 2), 30_000);
  const formats = await page.locator('.panel.slice select[aria-label="Print file format"] optgroup').first().locator('option').allTextContents();
  expect(formats).toContain('.goo — GOO (Elegoo)');

  await page.getByRole('button', { name: 'Remove printer' }).click();
  await eventually(() => printer.locator('option[value="preset:own-workshop-12k"]').count(), (v) => expect(v).toBe(0));
  expect(await printer.inputValue()).not.toBe('preset:own-workshop-12k');
});
