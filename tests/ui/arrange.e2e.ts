// Arrange: a model becomes several copies packed on the plate in one step that Undo takes back,
// and the copies share the model's mesh instead of uploading it again.
import { afterEach, beforeEach, expect, it } from 'vitest';
import { boxStl, eventually, openEditor, type Session } from './harness';

let s: Session;
beforeEach(async () => {
  s = await openEditor();
});
afterEach(async () => {
  await s?.close();
});

it('packs four copies of a block and takes them back with one undo', async () => {
  const { page } = s;
  let uploads = 0;
  page.on('request', (r) => {
    if (r.url().includes('/parse/')) uploads++;
  });
  await page.setInputFiles('stiltwork-app input[type=file]', { name: 'block.stl', mimeType: 'model/stl', buffer: boxStl(20, 10, 5) });
  const items = page.locator('.object-list li');
  await eventually(() => items.count(), (v) => expect(v).toBe(1), 60_000);

  await page.getByRole('button', { name: 'Arrange' }).click();
  const copies = page.getByLabel('Copies of block');
  await copies.fill('4');
  await copies.press('Enter');
  await eventually(() => items.count(), (v) => expect(v).toBe(4), 120_000);
  // Each copy is named after the one before it.
  expect(await items.locator('.name').allTextContents()).toEqual(['block', 'block (2)', 'block (3)', 'block (4)']);
  // The list shows the copies while they glide to their places; the step is taken (and can be
  // undone) once the layout is committed, which also stores the plate.
  const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('stiltwork.plate') ?? '{"objects":[]}').objects.length);
  await eventually(stored, (v) => expect(v).toBe(4));
  expect(uploads).toBe(1);
  // All four are on the plate.
  await eventually(() => page.locator('.status .warn-text').count(), (v) => expect(v).toBe(0));

  await page.keyboard.press('Control+z');
  await eventually(() => items.count(), (v) => expect(v).toBe(1));
  await page.keyboard.press('Control+Shift+z');
  await eventually(() => items.count(), (v) => expect(v).toBe(4));
}, 240_000);
