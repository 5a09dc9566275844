// A slice job that fails is shown as failed, with its reason, as soon as it fails: a network
// printer (the stand-in host) whose monochrome screen packs three pixels into one but is 1441
// pixels wide cannot be drawn for, and the editor says so instead of waiting for layers.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, expect, it } from 'vitest';
import { eventually, openEditor, type Session } from './harness';

const STANDIN = process.env.STILTWORK_STANDIN ?? join(__dirname, '../../build/standin_host');
const UUID = '00000000-0000-4000-8000-00000000f441';

let s: Session | undefined;
let host: ChildProcess | undefined;
let scratch = '';
afterEach(async () => {
  await s?.close();
  host?.kill('SIGTERM');
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// A closed 20 mm cube as binary STL.
function cubeSTL(size: number): Buffer {
  const v = (x: number, y: number, z: number) => [x * size, y * size, z * size];
  const quads = [
    [v(0, 0, 0), v(0, 1, 0), v(1, 1, 0), v(1, 0, 0)],
    [v(0, 0, 1), v(1, 0, 1), v(1, 1, 1), v(0, 1, 1)],
    [v(0, 0, 0), v(1, 0, 0), v(1, 0, 1), v(0, 0, 1)],
    [v(0, 1, 0), v(0, 1, 1), v(1, 1, 1), v(1, 1, 0)],
    [v(0, 0, 0), v(0, 0, 1), v(0, 1, 1), v(0, 1, 0)],
    [v(1, 0, 0), v(1, 1, 0), v(1, 1, 1), v(1, 0, 1)],
  ];
  const tris = quads.flatMap(([a, b, c, d]) => [[a, b, c], [a, c, d]]);
  const buf = Buffer.alloc(84 + tris.length * 50);
  buf.writeUInt32LE(tris.length, 80);
  tris.forEach((t, i) => {
    const at = 84 + i * 50 + 12;
    t.flat().forEach((n, k) => buf.writeFloatLE(n, at + k * 4));
  });
  return buf;
}

function startHost(machineFile: string): Promise<{ child: ChildProcess; address: string }> {
  return new Promise((resolve, reject) => {
    const child = spawn(STANDIN, ['--port', '0', '--machine', machineFile, '--store', join(scratch, 'plates')], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout!.on('data', (d: Buffer) => {
      out += d.toString();
      const m = /listening (\S+:\d+)/.exec(out);
      if (m) resolve({ child, address: m[1] });
    });
    child.on('exit', (code) => reject(new Error(`standin_host exited with ${code}`)));
  });
}

it.skipIf(!existsSync(STANDIN))('shows a failed slice job with its reason as soon as it fails', async () => {
  scratch = mkdtempSync(join(tmpdir(), 'stw-fail-'));
  const machine = join(scratch, 'machine.json');
  writeFileSync(machine, JSON.stringify({
    Name: 'Mono 1441', UUID, ProjectorWidth: 1441, ProjectorHeight: 2560, XYRes: 50, YRes: 50,
    DisplayController: 1, PreviewWidth: 200, PreviewHeight: 100,
  }));
  const started = await startHost(machine);
  host = started.child;
  s = await openEditor({ 'network.json': JSON.stringify([started.address]) });
  const { page } = s;

  const model = join(scratch, 'cube.stl');
  writeFileSync(model, cubeSTL(20));
  await page.setInputFiles('stiltwork-app input[type=file]', model);
  await eventually(() => page.locator('.object-list li').count(), (v) => expect(v).toBe(1), 60_000);

  const printer = page.getByLabel('Printer', { exact: true });
  await eventually(() => printer.locator(`option[value="network:${UUID}"]`).count(), (v) => expect(v).toBe(1), 30_000);
  await printer.selectOption(`network:${UUID}`);

  const slice = page.getByRole('button', { name: 'Slice', exact: true });
  await slice.click();
  // The job fails on its first layer; the editor stops following it and says why. (It used to
  // keep polling for about two minutes and then blame the log.)
  const alert = page.locator('.notice.error');
  const text = await eventually(() => alert.textContent(), (v) => expect(v ?? '').toContain('Slicing failed'), 5_000);
  expect(text).toContain('divisible by 3');
  expect(text).toContain("screen size does not suit its display mode");
  // Slicing is over: no task bar is left and the plate can be sliced again.
  await eventually(() => page.locator('.tasks .task').count(), (v) => expect(v).toBe(0));
  await eventually(() => slice.isEnabled(), (v) => expect(v).toBe(true));
  expect(await alert.count()).toBe(1);
});
