// A new user's way through the preparation flow on the head model: open, repair, auto-orient,
// medium supports, remove one head and add one point by clicking, regenerate, slice, look at the
// first layer with a warning, download a CTB, save the plate and open it again with its
// supports. The screenshots it takes are the README's supports pictures (STILTWORK_SCREENSHOTS,
// see screenshotPath in harness.ts).
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { boxStl, eventually, openEditor, screenOf, type Session, screenshotPath } from './harness';

const HEAD = '/usr/share/opencascade/data/stl/head.stl';

let s: Session;
beforeEach(async () => {
  s = await openEditor();
});
afterEach(async () => {
  await s?.close();
});

type V3 = [number, number, number];

// The heads of the first model's supports, each with a spot on its body (a millimetre from
// where it touches the model, along the head).
function heads(page: Page): Promise<{ at: V3; body: V3 }[]> {
  return page.evaluate(() => {
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    const o = (document.querySelector('stiltwork-app') as any).plate.objects[0];
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    return (o.supports.answer.tree.heads as any[]).filter((h) => h.id >= 0).map((h) => ({
      at: [h.pos.X, h.pos.Y, h.pos.Z] as V3,
      body: [h.pos.X + h.dir.X, h.pos.Y + h.dir.Y, h.pos.Z + h.dir.Z] as V3,
    }));
  });
}

it.skipIf(!existsSync(HEAD))('prepares the head model with supports from opening to a CTB and a saved plate', async () => {
  const { page } = s;
  await page.getByLabel('Printer', { exact: true }).selectOption('preset:mars');
  await page.setInputFiles('stiltwork-app input[type=file]', HEAD);
  const item = page.locator('.object-list li', { hasText: 'head' });
  await eventually(() => item.count(), (v) => expect(v).toBe(1), 60_000);
  await item.click();
  const scale = page.getByLabel('Scale X');
  await scale.fill('18');
  await scale.press('Enter');

  // Health, then orientation; the steps say what comes next.
  const flow = page.locator('.panel.flow');
  const health = page.locator('.panel.models .health');
  await eventually(() => health.textContent(), (v) => expect(v).toContain('Needs repair'), 30_000);
  await eventually(() => flow.locator('.step.next').textContent(), (v) => expect(v).toMatch(/^\d?Health1 needs repair$/));
  await health.getByRole('button', { name: 'Repair' }).click();
  await eventually(() => health.textContent(), (v) => expect(v).toMatch(/^Repaired/), 60_000);
  await page.getByRole('button', { name: 'Auto-orient' }).click();
  await eventually(() => page.locator('.task').count(), (v) => expect(v).toBe(0), 60_000);

  // Medium supports.
  const panel = page.locator('.panel.supports');
  const status = panel.locator('.support-status');
  await panel.getByRole('button', { name: 'Medium' }).click();
  await panel.getByRole('button', { name: 'Generate supports' }).click();
  await eventually(() => status.textContent(), (v) => expect(v).toMatch(/^[\d,]+ supports, baseplate/), 120_000);
  const planned = Number(/^([\d,]+) supports/.exec((await status.textContent())!)![1].replace(/,/g, ''));
  expect(planned).toBeGreaterThan(10);
  expect(await flow.locator('.step', { hasText: 'Orientation' }).textContent()).toContain('auto-oriented');
  expect(await flow.locator('.step', { hasText: 'Supports' }).textContent()).toContain(`${planned.toLocaleString('en-US')} supports`);
  expect(await flow.locator('.flow-next').textContent()).toMatch(/^Next: Slice/);
  // The model stands at the configured lift, the supports under it.
  await eventually(() => page.getByLabel('Position Z').inputValue(), (v) => expect(Number(v)).toBeGreaterThan(5));
  await page.getByRole('button', { name: 'Front', exact: true }).click();
  await page.getByRole('button', { name: 'Frame', exact: true }).click();
  await eventually(() => page.locator('.notice').count(), (v) => expect(v).toBe(0), 20_000);
  await status.scrollIntoViewIfNeeded();
  await page.screenshot({ path: screenshotPath('supports.png') });

  // Editing: a click on a head removes its point (the first head whose body is not hidden
  // behind the model), a click on the model adds one.
  await panel.getByRole('button', { name: 'Edit points' }).click();
  let removed: V3 | null = null;
  for (const hd of (await heads(page)).sort((a, b) => a.at[1] - b.at[1]).slice(0, 40)) {
    const p = await screenOf(page, hd.body);
    await page.mouse.click(p.x, p.y);
    const text = (await status.textContent()) ?? '';
    if (/0 added, 1 removed/.test(text)) {
      removed = hd.at;
      break;
    }
    if (/1 added/.test(text)) await page.keyboard.press('Control+z');
  }
  expect(removed).not.toBeNull();
  const box = await page.evaluate(() => {
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    const app = document.querySelector('stiltwork-app') as any;
    const b = app.worldBounds(app.plate.objects[0].id);
    return [(b.min[0] + b.max[0]) / 2, b.min[1], (b.min[2] + b.max[2]) / 2] as V3;
  });
  const front = await screenOf(page, box);
  await page.mouse.click(front.x, front.y - 4);
  await eventually(() => status.textContent(), (v) => expect(v).toContain('edited: 1 added, 1 removed'));
  await panel.locator('.edit-hint').scrollIntoViewIfNeeded();
  await page.screenshot({ path: screenshotPath('support-editing.png') });
  // Undo takes the click back, redo puts it back.
  await page.keyboard.press('Control+z');
  await eventually(() => status.textContent(), (v) => expect(v).toContain('edited: 0 added, 1 removed'));
  await page.keyboard.press('Control+Shift+z');
  await eventually(() => status.textContent(), (v) => expect(v).toContain('edited: 1 added, 1 removed'));

  await panel.getByRole('button', { name: 'Regenerate' }).click();
  await eventually(() => status.textContent(), (v) => expect(v).toMatch(/^[\d,]+ supports, baseplate$|^[\d,]+ supports, baseplate —/), 120_000);
  const after = Number(/^([\d,]+) supports/.exec((await status.textContent())!)![1].replace(/,/g, ''));
  // The removed head stays away: the planner adds no points of its own on a regeneration.
  expect(after).toBeGreaterThan(planned / 2);
  const near = (await heads(page)).filter((hd) => Math.hypot(hd.at[0] - removed![0], hd.at[1] - removed![1], hd.at[2] - removed![2]) < 0.05);
  expect(near).toEqual([]);
  await panel.getByRole('button', { name: 'Done editing' }).click();

  // Slice: the supports are sliced with the model; the supports panel says whether an island
  // starts in mid-air and jumps to the first such layer.
  await page.getByRole('button', { name: 'Slice', exact: true }).click();
  const info = page.locator('.layer-info');
  await eventually(() => info.textContent(), (v) => expect(v).toMatch(/Layer 1 of \d+/), 240_000);
  await page.keyboard.press('v');
  const jump = panel.locator('.layer-jump');
  await eventually(() => jump.textContent(), (v) => expect(v).toMatch(/Sliced: /));
  const show = jump.getByRole('button', { name: /Show layer \d+/ });
  if (await show.count()) {
    const n = Number(/(\d+)/.exec((await show.textContent())!)![1]);
    await show.click();
    await eventually(() => info.textContent(), (v) => expect(v).toMatch(new RegExp(`Layer ${n} of .*in mid-air`)));
    await page.keyboard.press('v');
  } else {
    expect(await jump.textContent()).toContain('no island starts in mid-air');
  }

  await page.getByLabel('Print file format').selectOption('ctb');
  const [ctb] = await Promise.all([
    page.waitForEvent('download', { timeout: 180_000 }),
    page.locator('.panel.slice .row button', { hasText: 'Download' }).click(),
  ]);
  expect(ctb.suggestedFilename()).toMatch(/\.ctb$/);
  expect(readFileSync((await ctb.path())!).readUInt32LE(0)).toBe(0x12fd0086);

  // Save the plate, empty it, open the file: the supports come back as they were.
  const [saved] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Save plate' }).click()]);
  const bytes = readFileSync((await saved.path())!);
  await item.click();
  await page.keyboard.press('Delete');
  await eventually(() => page.locator('.object-list li').count(), (v) => expect(v).toBe(0));
  await page.setInputFiles('stiltwork-app input.plate-input', { name: 'head.stwplate', mimeType: 'application/octet-stream', buffer: bytes });
  await eventually(() => status.textContent(), (v) => expect(v).toMatch(new RegExp(`${after.toLocaleString('en-US')} supports, baseplate`)), 60_000);
  expect(await status.textContent()).not.toContain('stale');
});

// A 10 mm block on the plate and a 3 mm block hanging in the air beside it, from 6 mm up.
function blockAndIslandStl(): Buffer {
  const box = (x0: number, z0: number, x: number, z: number) => {
    const v = [[0, 0, 0], [x, 0, 0], [x, 10, 0], [0, 10, 0], [0, 0, z], [x, 0, z], [x, 10, z], [0, 10, z]].map(([a, b, c]) => [a + x0, b, c + z0]);
    return [[0, 2, 1], [0, 3, 2], [4, 5, 6], [4, 6, 7], [0, 1, 5], [0, 5, 4], [1, 2, 6], [1, 6, 5], [2, 3, 7], [2, 7, 6], [3, 0, 4], [3, 4, 7]].map((f) => f.map((i) => v[i]));
  };
  const tris = [...box(0, 0, 10, 10), ...box(15, 6, 10, 3)];
  const buf = Buffer.alloc(84 + tris.length * 50);
  buf.writeUInt32LE(tris.length, 80);
  tris.forEach((t, i) => t.forEach((p, k) => p.forEach((c, j) => buf.writeFloatLE(c, 84 + i * 50 + 12 + k * 12 + j * 4))));
  return buf;
}

// The layer check counts the supports: with them the hanging block has no island in mid-air
// (and a baseplate past the screen's edge marks the model outside);
// once the model is lifted off its supports they are stale and left out of the slice, and the
// hanging block's first layer is an island in mid-air, which the supports panel jumps to.
it('shows no mid-air island for a supported plate and the first one when the supports are left behind', async () => {
  const { page } = s;
  await page.getByLabel('Printer', { exact: true }).selectOption('preset:mars');
  await page.setInputFiles('stiltwork-app input[type=file]', { name: 'island.stl', mimeType: 'model/stl', buffer: blockAndIslandStl() });
  const item = page.locator('.object-list li', { hasText: 'island' });
  await eventually(() => item.count(), (v) => expect(v).toBe(1), 60_000);
  await item.click();
  const panel = page.locator('.panel.supports');
  const status = panel.locator('.support-status');
  const slice = async () => {
    await page.getByRole('button', { name: 'Slice', exact: true }).click();
    await eventually(() => page.locator('.panel.flow .step', { hasText: 'Slice' }).textContent(), (v) => expect(v).toMatch(/\d+ layers/), 120_000);
    await page.keyboard.press('v');
  };
  const jump = panel.locator('.layer-jump');

  await panel.getByRole('button', { name: 'Medium' }).click();
  await panel.getByRole('button', { name: 'Generate supports' }).click();
  await eventually(() => status.textContent(), (v) => expect(v).toMatch(/^\d+ supports, baseplate$/), 60_000);
  expect(Number(await page.getByLabel('Position Z').inputValue())).toBeCloseTo(10, 3);
  await slice();
  await eventually(() => jump.textContent(), (v) => expect(v).toBe('Sliced: no island starts in mid-air.'));

  // The baseplate reaches a little past the model: at the screen's edge (the Mars's is 68 mm
  // wide) the model fits but its baseplate does not, and the model counts as outside.
  const x = page.getByLabel('Position X');
  const edge = async (gap: number) => {
    await x.fill(String(-34 + 12.5 + gap));
    await x.press('Enter');
  };
  await edge(0.1);
  await eventually(() => item.locator('.badge.warn').count(), (v) => expect(v).toBe(1));
  // The baseplate's pads under the pillars at the model's edges reach about 1.1 mm past it.
  await edge(2);
  await eventually(() => item.locator('.badge.warn').count(), (v) => expect(v).toBe(0));
  expect(await status.textContent()).not.toContain('stale');

  const z = page.getByLabel('Position Z');
  await z.fill('13');
  await z.press('Enter');
  await eventually(() => status.textContent(), (v) => expect(v).toContain('stale'));
  await eventually(() => page.locator('.notice.warn').allTextContents(), (v) => expect(v.join(' ')).toContain('no longer meet the model'));
  await slice();
  await eventually(() => jump.textContent(), (v) => expect(v).toMatch(/^Sliced: 1 layer has an island in mid-air/));
  await jump.getByRole('button', { name: /Show layer/ }).click();
  // Unsupported, the model is sliced from its lowest point: the hanging block starts 6 mm up.
  await eventually(() => page.locator('.layer-info').textContent(), (v) => expect(v).toMatch(/Layer 12[01] of \d+.*island starts in mid-air/));
});

// The layer viewer marks an island that starts in mid-air and lists it; "Support this" puts a
// support point at its lowest part and plans the supports again, and the island is gone. The
// hanging block's supports are taken out first (its points dropped from the edited list), so
// only the viewer's point can hold it.
it('marks an island in mid-air on the layer and supports it from there', async () => {
  const { page } = s;
  await page.getByLabel('Printer', { exact: true }).selectOption('preset:mars');
  await page.setInputFiles('stiltwork-app input[type=file]', { name: 'island.stl', mimeType: 'model/stl', buffer: blockAndIslandStl() });
  const item = page.locator('.object-list li', { hasText: 'island' });
  await eventually(() => item.count(), (v) => expect(v).toBe(1), 60_000);
  await item.click();
  const panel = page.locator('.panel.supports');
  const status = panel.locator('.support-status');
  await panel.getByRole('button', { name: 'Medium' }).click();
  await panel.getByRole('button', { name: 'Generate supports' }).click();
  await eventually(() => status.textContent(), (v) => expect(v).toMatch(/^\d+ supports, baseplate$/), 60_000);

  // Only the points under the block on the plate stay (it spans the first 10 of the model's 25 mm).
  const kept = await page.evaluate(() => {
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    const app = document.querySelector('stiltwork-app') as any;
    const o = app.plate.objects[0];
    const cut = app.worldBounds(o.id).min[0] + 12.5;
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    const edited = o.supports.answer.points.filter((p: any) => p.X < cut);
    app.commit({ ...app.plate, objects: [{ ...o, supports: { ...o.supports, edited } }] });
    return { kept: edited.length, all: o.supports.answer.points.length };
  });
  expect(kept.kept).toBeGreaterThan(0);
  expect(kept.kept).toBeLessThan(kept.all);
  await panel.getByRole('button', { name: 'Regenerate' }).click();
  await eventually(() => status.textContent(), (v) => expect(v).toMatch(/^\d+ supports, baseplate$/), 60_000);
  const heads = async () => Number(/^(\d+) supports/.exec((await status.textContent())!)![1]);
  const before = await heads();
  expect(before).toBeLessThanOrEqual(kept.kept);

  const slice = async () => {
    await page.getByRole('button', { name: 'Slice', exact: true }).click();
    await eventually(() => page.locator('.panel.flow .step', { hasText: 'Slice' }).textContent(), (v) => expect(v).toMatch(/\d+ layers/), 120_000);
  };
  await slice();
  const info = page.locator('.layer-info');
  await eventually(() => info.textContent(), (v) => expect(v).toMatch(/Layer 1 of \d+/), 60_000);
  await page.keyboard.press('n');
  await eventually(() => info.textContent(), (v) => expect(v).toContain('1 island starts in mid-air'));
  // Framed on the image, inside the picture, and listed with its size.
  const mark = page.locator('.island-mark');
  await eventually(() => mark.count(), (v) => expect(v).toBe(1));
  const [box, img] = await Promise.all([mark.boundingBox(), page.locator('.layer-img').boundingBox()]);
  expect(box!.width).toBeGreaterThan(4);
  expect(box!.x).toBeGreaterThanOrEqual(img!.x - 5);
  expect(box!.x + box!.width).toBeLessThanOrEqual(img!.x + img!.width + 5);
  const entry = page.locator('.island-list li');
  expect(await entry.count()).toBe(1);
  expect(await entry.textContent()).toMatch(/^Island 1: (9\d|10\d)(\.\d+)? mm² at X/);
  await page.screenshot({ path: screenshotPath('island-marked.png') });

  await entry.getByRole('button', { name: 'Support this' }).click();
  await eventually(() => heads(), (v) => expect(v).toBe(before + 1), 60_000);
  expect(await status.textContent()).toMatch(/^\d+ supports, baseplate$/);
  await slice();
  await page.keyboard.press('v');
  await eventually(() => panel.locator('.layer-jump').textContent(), (v) => expect(v).toBe('Sliced: no island starts in mid-air.'));
});

// A browser whose localStorage is all but full (thousands of supports take megabytes) still
// brings the supports back after a reload: they are kept in IndexedDB and the plate's text only
// names them. (Written into the text, they no longer fit, and the plate was kept without them.)
it('keeps the supports over a reload when localStorage has no room for them', async () => {
  const { page } = s;
  await page.getByLabel('Printer', { exact: true }).selectOption('preset:mars');
  await page.setInputFiles('stiltwork-app input[type=file]', { name: 'island.stl', mimeType: 'model/stl', buffer: blockAndIslandStl() });
  const item = page.locator('.object-list li', { hasText: 'island' });
  await eventually(() => item.count(), (v) => expect(v).toBe(1), 60_000);
  const panel = page.locator('.panel.supports');
  const status = panel.locator('.support-status');
  await item.click();
  await panel.getByRole('button', { name: 'Medium' }).click();
  await panel.getByRole('button', { name: 'Generate supports' }).click();
  await eventually(() => status.textContent(), (v) => expect(v).toMatch(/^\d+ supports, baseplate$/), 60_000);
  const planned = await status.textContent();
  const answer = await page.evaluate(() => {
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    const o = (document.querySelector('stiltwork-app') as any).plate.objects[0];
    return JSON.stringify(o.supports.answer).length;
  });
  await panel.getByRole('button', { name: 'Remove supports' }).click();
  await eventually(() => status.textContent(), (v) => expect(v).toBe(''));

  // Fill localStorage, then leave room for half the support answer: the plate fits, its
  // supports written in do not.
  const filled = await page.evaluate((answer) => {
    const chunk = 64 * 1024;
    let n = 0;
    for (;;) {
      try {
        localStorage.setItem(`filler-${n}`, 'x'.repeat(chunk));
        n++;
      } catch {
        break;
      }
    }
    for (let size = chunk / 2; size >= 16; size = Math.floor(size / 2)) {
      try {
        localStorage.setItem(`filler-${n}`, 'x'.repeat(size));
        n++;
      } catch {
        // a smaller piece, then
      }
    }
    localStorage.removeItem('filler-0');
    localStorage.setItem('filler-0', 'x'.repeat(Math.max(0, chunk - Math.floor(answer / 2))));
    return { n, answer };
  }, answer);
  expect(filled.n).toBeGreaterThan(10);
  expect(filled.answer).toBeGreaterThan(4000);
  await panel.getByRole('button', { name: 'Generate supports' }).click();
  await eventually(() => status.textContent(), (v) => expect(v).toBe(planned), 60_000);
  await page.waitForTimeout(500);
  await page.reload();
  const again = page.locator('.object-list li', { hasText: 'island' });
  await eventually(() => again.count(), (v) => expect(v).toBe(1), 60_000);
  await again.click();
  await eventually(() => page.locator('.panel.supports .support-status').textContent(), (v) => expect(v).toBe(planned), 30_000);
  await page.evaluate(() => localStorage.clear());
});
