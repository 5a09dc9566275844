// A server that no longer holds the editor's plate document (it dropped the document unused,
// or a client dropped it) answers the next document call 404: the editor sends its document
// again and makes the call once more, and the user sees the answer, not a failure.
import { afterEach, beforeEach, expect, it } from 'vitest';
import { boxStl, eventually, openEditor, type Session } from './harness';

let s: Session;
beforeEach(async () => {
  s = await openEditor();
});
afterEach(async () => {
  await s?.close();
});

it('sends the plate document again when the server forgot it, and the call succeeds', async () => {
  const { page } = s;
  const calls: { method: string; path: string; status: number }[] = [];
  page.on('response', (r) => {
    const path = new URL(r.url()).pathname;
    if (path.includes('/document/')) calls.push({ method: r.request().method(), path, status: r.status() });
  });
  await page.setInputFiles('stiltwork-app input[type=file]', { name: 'cube.stl', mimeType: 'model/stl', buffer: boxStl(20, 20, 20) });
  const item = page.locator('.object-list li', { hasText: 'cube' });
  await eventually(() => item.count(), (v) => expect(v).toBe(1), 60_000);
  await item.click();
  const panel = page.locator('.panel.hollow');
  const check = panel.getByRole('button', { name: 'Check for cups and traps' });
  const answered = page.locator('.notice', { hasText: 'cube holds no cup and no trap' });

  await check.click();
  await eventually(() => answered.count(), (v) => expect(v).toBeGreaterThan(0), 60_000);
  const cups = calls.find((c) => c.method === 'POST' && c.path.endsWith('/cups'));
  expect(cups?.status).toBe(200);
  const doc = cups!.path.replace(/\/cups$/, '');

  // The server drops the document; the editor's copy is unchanged, so it does not send it first.
  const dropped = await page.evaluate((p) => fetch(p, { method: 'DELETE' }).then((r) => r.status), doc);
  expect(dropped).toBe(200);
  await eventually(() => answered.count(), (v) => expect(v).toBe(0), 20_000);
  const from = calls.length;
  await check.click();
  await eventually(() => answered.count(), (v) => expect(v).toBeGreaterThan(0), 60_000);
  expect(calls.slice(from).map((c) => `${c.method} ${c.path.slice(doc.length) || '/'} ${c.status}`)).toEqual(['POST /cups 404', 'PUT / 200', 'POST /cups 200']);
  expect(await page.locator('.notice.error').count()).toBe(0);
});
