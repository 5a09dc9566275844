import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { boxStl, eventually, leakyStl, openEditor, type Session } from './harness';

let s: Session;
beforeEach(async () => {
  s = await openEditor();
});
afterEach(async () => {
  await s?.close();
});

async function openBox(name: string, x: number, y: number, z: number) {
  await s.page.setInputFiles('stiltwork-app input[type=file]', { name, mimeType: 'model/stl', buffer: boxStl(x, y, z) });
}

describe('the editor in a browser', () => {
  it('opens a model onto the plate, keeps it through a reload, and undoes a typed move', async () => {
    const { page } = s;
    await openBox('cube.stl', 20, 20, 20);
    const item = page.locator('.object-list li', { hasText: 'cube' });
    await eventually(() => item.textContent(), (v) => expect(v).toContain('20 × 20 × 20 mm'), 20_000);
    await eventually(() => page.locator('.status').textContent(), (v) => expect(v).toContain('12 triangles'));

    await page.reload();
    await eventually(() => page.locator('.object-list li').count(), (v) => expect(v).toBe(1), 20_000);

    await page.locator('.object-list li').click();
    const x = page.getByLabel('Position X');
    await x.fill('12.5');
    await x.press('Enter');
    await eventually(() => x.inputValue(), (v) => expect(v).toBe('12.5'));
    await page.locator('.object-list li').click();
    await page.keyboard.press('Control+z');
    await eventually(() => x.inputValue(), (v) => expect(v).toBe('0'));
    await page.keyboard.press('Control+Shift+z');
    await eventually(() => x.inputValue(), (v) => expect(v).toBe('12.5'));
  });

  it('says in plain words when a file holds no model', async () => {
    const { page } = s;
    await page.setInputFiles('stiltwork-app input[type=file]', { name: 'notes.stl', mimeType: 'model/stl', buffer: Buffer.from('this is not a model') });
    const err = page.locator('.notice.error');
    await eventually(() => err.textContent(), (v) => expect(v).toMatch(/notes\.stl/), 20_000);
    expect(await page.locator('.object-list li').count()).toBe(0);
  });

  it('slices the plate and steps through the layers with their figures', async () => {
    const { page } = s;
    await sliceBox();
    const info = page.locator('.layer-info');
    await page.keyboard.press('End');
    await eventually(() => info.textContent(), (v) => expect(v).toContain('Layer 200 of 200'));
    await eventually(() => info.textContent(), (v) => expect(v).toMatch(/Area \d+/), 60_000);
    const area = Number(/Area ([\d.]+)/.exec((await info.textContent()) ?? '')![1]);
    expect(area).toBeGreaterThan(390);
    expect(area).toBeLessThan(410);
    await page.keyboard.press('ArrowDown');
    await eventually(() => info.textContent(), (v) => expect(v).toContain('Layer 199 of 200'));
  });

  it('marks the layers whose outlines do not close', async () => {
    const { page } = s;
    await page.setInputFiles('stiltwork-app input[type=file]', { name: 'leaky.stl', mimeType: 'model/stl', buffer: leakyStl(20, 20, 2) });
    await eventually(() => page.locator('.object-list li').count(), (v) => expect(v).toBe(1), 20_000);
    await page.getByRole('button', { name: 'Slice', exact: true }).click();
    await eventually(() => page.locator('.layer-info').textContent(), (v) => expect(v).toContain('Layer 1 of 40'), 120_000);
    await eventually(() => page.locator('.notices').textContent(), (v) => expect(v).toMatch(/layers have outlines that do not close/));
    await eventually(() => page.locator('.layer-info .faulty').count(), (v) => expect(v).toBe(1));
  });

  it('downloads the print file of the chosen printer', async () => {
    const { page } = s;
    await sliceBox();
    await page.keyboard.press('v');
    const [download] = await Promise.all([
      page.waitForEvent('download', { timeout: 120_000 }),
      page.getByRole('button', { name: /Download \.cbddlp/ }).click(),
    ]);
    expect(download.suggestedFilename()).toBe('cube.cbddlp');
    expect(readFileSync((await download.path())!).readUInt32LE(0)).toBe(0x12fd0019);
  });
});

describe('the small things, in a window 1024 pixels wide', () => {
  it('renames by double-click, lists printers plainly, reports values out of range, says when there is no warning, shows whole numbers', async () => {
    const { page } = s;
    await page.setViewportSize({ width: 1024, height: 768 });
    await sliceBox();
    // Next warning on a plate without warnings says so.
    await eventually(() => page.locator('.layer-bar').textContent(), (v) => expect(v).toContain('Checked all layers'));
    await page.getByRole('button', { name: 'Next warning' }).click();
    await eventually(() => page.locator('.layer-bar').textContent(), (v) => expect(v).toContain('No warnings'));
    await page.keyboard.press('v');

    // Double-click shows the name field, and it stays while the list is drawn again.
    const item = page.locator('.object-list li');
    await item.dblclick();
    const field = page.getByLabel('Model name');
    await eventually(() => field.isVisible(), (v) => expect(v).toBe(true));
    await field.fill('block');
    await field.press('Enter');
    await eventually(() => page.locator('.object-list li .name').textContent(), (v) => expect(v).toBe('block'));

    // Printers by name, none shown twice.
    const labels = await page.locator('#printer-select optgroup[label="Printer models"] option').allTextContents();
    expect(labels.length).toBeGreaterThan(5);
    expect(new Set(labels).size).toBe(labels.length);
    expect([...labels].sort((a, b) => a.localeCompare(b, undefined, { numeric: true, sensitivity: 'base' }))).toEqual(labels);
    // The format list says which formats suit the printer's screen.
    const groups = await page.locator('.panel.slice select[aria-label="Print file format"] optgroup').evaluateAll((g) => g.map((x) => x.getAttribute('label')));
    expect(groups[0]).toMatch(/^Read by printers with this screen/);

    // A layer height out of range is brought into it, and the user is told.
    await page.locator('.panel.resin summary').click();
    const depth = page.getByLabel('Layer height');
    await depth.fill('5');
    await depth.press('Tab');
    await eventually(() => page.locator('.notices').textContent(), (v) => expect(v).toContain('Layer height must be between 10 and 200 µm: 5 µm was changed to 10 µm.'));
    // The message leaves the view's buttons free.
    const note = (await page.locator('.notice').last().boundingBox())!;
    const tools = (await page.locator('.view-tools').boundingBox())!;
    expect(note.y >= tools.y + tools.height || note.x >= tools.x + tools.width).toBe(true);

    // Placement fields show the whole number typed.
    await page.locator('.object-list li').click();
    for (const [label, value] of [['Position X', '100.94'], ['Rotation Z', '180']]) {
      const input = page.getByLabel(label);
      await input.fill(value);
      await input.press('Enter');
      await eventually(() => input.inputValue(), (v) => expect(v).toBe(value));
      expect(await input.evaluate((el) => (el as HTMLInputElement).scrollWidth <= (el as HTMLInputElement).clientWidth)).toBe(true);
    }
  });
});

async function sliceBox() {
  const { page } = s;
  await openBox('cube.stl', 20, 20, 10);
  await eventually(() => page.locator('.object-list li').count(), (v) => expect(v).toBe(1), 20_000);
  await page.getByRole('button', { name: 'Slice', exact: true }).click();
  await eventually(() => page.locator('.layer-info').textContent(), (v) => expect(v).toContain('Layer 1 of 200'), 120_000);
}
