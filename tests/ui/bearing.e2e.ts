// The first minute of a new user: a real model from file to print file, in the real server and
// Debian's Chromium. The screenshots it takes are the ones the README shows: they go to
// STILTWORK_SCREENSHOTS when set (docs/screenshots to refresh the README's), else to a
// temporary folder, so a test run leaves the working tree as it was.
import { existsSync, readFileSync } from 'node:fs';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { eventually, openEditor, type Session, screenshotPath } from './harness';

const BEARING = '/usr/share/opencascade/data/stl/bearing.stl';

let s: Session;
beforeEach(async () => {
  s = await openEditor();
});
afterEach(async () => {
  await s?.close();
});

// Share of lit pixels in the layer image the viewer shows (read back through a canvas).
async function litShare(): Promise<number> {
  return s.page.evaluate(() => {
    const img = document.querySelector<HTMLImageElement>('.layer-img')!;
    if (!img.complete || img.naturalWidth === 0) return -1;
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext('2d')!;
    g.drawImage(img, 0, 0);
    const px = g.getImageData(0, 0, c.width, c.height).data;
    let lit = 0;
    for (let i = 0; i < px.length; i += 4) if (px[i] > 127) lit++;
    return lit / (c.width * c.height);
  });
}

it.skipIf(!existsSync(BEARING))('takes the bearing from file to a CTB print file on the Mars', async () => {
  const { page } = s;
  const viewport = page.locator('stiltwork-app canvas').first();
  const empty = await viewport.screenshot();
  await page.setInputFiles('stiltwork-app input[type=file]', BEARING);
  const item = page.locator('.object-list li', { hasText: 'bearing' });
  await eventually(() => item.count(), (v) => expect(v).toBe(1), 60_000);
  // The model shows in the viewport: its picture is no longer the empty plate's.
  await eventually(() => viewport.screenshot(), (v) => expect(v.equals(empty)).toBe(false));

  // The Mars's screen (68 × 121 mm) is smaller than the bearing (101 × 122 mm).
  await page.getByLabel('Printer', { exact: true }).selectOption('preset:mars');
  await eventually(() => item.locator('.badge.warn').count(), (v) => expect(v).toBe(1));
  await expect(page.getByRole('button', { name: 'Slice', exact: true }).isEnabled()).resolves.toBe(true);
  await eventually(() => page.locator('.panel.slice').textContent(), (v) => expect(v).toContain('outside the build volume'));

  // Half the size fits.
  await item.click();
  const scale = page.getByLabel('Scale X');
  await scale.fill('50');
  await scale.press('Enter');
  await eventually(() => item.locator('.badge.warn').count(), (v) => expect(v).toBe(0));
  await eventually(() => page.getByLabel('Size Y').inputValue(), (v) => expect(Number(v)).toBeCloseTo(61, 0));
  await eventually(() => page.locator('.notice').count(), (v) => expect(v).toBe(0), 20_000);
  await page.screenshot({ path: screenshotPath('editor.png') });

  await page.getByRole('button', { name: 'Slice', exact: true }).click();
  const info = page.locator('.layer-info');
  await eventually(() => info.textContent(), (v) => expect(v).toMatch(/Layer 1 of \d+/), 180_000);
  const layers = Number(/Layer 1 of (\d+)/.exec((await info.textContent()) ?? '')![1]);
  expect(layers).toBeGreaterThan(100);
  // The server checked every layer while it sliced: the warnings are complete within a second,
  // and layer 1, where the bearing's missing bottom face leaves open outlines, says why.
  const shown = Date.now();
  const bar = page.locator('.layer-bar');
  await eventually(() => bar.textContent(), (v) => expect(v).toContain('Checked all layers'), 1_000);
  expect(Date.now() - shown).toBeLessThan(1_000);
  await eventually(() => info.textContent(), (v) => expect(v).toContain('open outlines closed by joining'), 1_000);
  // The slice summary shows the print time the print files state, and the resin it takes.
  await eventually(() => page.locator('.panel.slice .stats').textContent(), (v) => expect(v).toMatch(/Print time\d\d:\d\d:\d\d.*Resin[\d.]+ ml/));

  // Step to layer 100 with the keyboard and look at its image.
  await page.locator('.layer-stage').focus();
  await page.keyboard.press('Home');
  for (let i = 1; i < 100; i++) await page.keyboard.press('ArrowUp');
  await eventually(() => info.textContent(), (v) => expect(v).toContain(`Layer 100 of ${layers}`));
  await eventually(litShare, (v) => expect(v).toBeGreaterThan(0.01), 30_000);
  // The layer's figures and the plate's 3D picture arrive on their own.
  await eventually(() => info.textContent(), (v) => expect(v).toMatch(/Area \d+/), 60_000);
  await eventually(() => page.locator('.picture-frame img.ready').count(), (v) => expect(v).toBe(1), 60_000);
  await page.screenshot({ path: screenshotPath('layers.png') });

  // Esc leaves the layers even while the layer slider has the focus.
  await page.getByLabel('Layer', { exact: true }).focus();
  await page.keyboard.press('Escape');
  await eventually(() => page.locator('.layer-viewer').isVisible(), (v) => expect(v).toBe(false));

  // Any registered format can be downloaded; the CTB file starts with its magic number.
  await page.getByLabel('Print file format').selectOption('ctb');
  const [download] = await Promise.all([
    page.waitForEvent('download', { timeout: 180_000 }),
    page.locator('.panel.slice .row button', { hasText: 'Download' }).click(),
  ]);
  expect(download.suggestedFilename()).toMatch(/\.ctb$/);
  const bytes = readFileSync((await download.path())!);
  expect(bytes.readUInt32LE(0)).toBe(0x12fd0086);

  // A reload keeps the plate: the model, its placement and the printer.
  await page.reload();
  await page.waitForSelector('stiltwork-app .topbar');
  await eventually(() => page.locator('.object-list li', { hasText: 'bearing' }).count(), (v) => expect(v).toBe(1), 60_000);
  await page.locator('.object-list li').click();
  await eventually(() => page.getByLabel('Scale X').inputValue(), (v) => expect(v).toBe('50'));
  expect(await page.getByLabel('Printer', { exact: true }).inputValue()).toBe('preset:mars');
});
