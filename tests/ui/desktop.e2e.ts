// Opening models from the desktop: `stiltwork MODEL` starts the editor with the model on the
// plate, and a second start in the same folder hands its model to the running editor and ends.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, expect, it } from 'vitest';
import { BINARY, boxStl, browse, eventually, type Session } from './harness';

const BEARING = '/usr/share/opencascade/data/stl/bearing.stl';

let s: Session | undefined;
afterEach(async () => {
  await s?.close();
  s = undefined;
});

// Starts the editor as a desktop user would, but without a desktop: it serves and prints the
// address to open instead of showing a window.
function start(args: string[], cwd: string): ChildProcess {
  const env = { ...process.env, TMPDIR: cwd };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  return spawn(BINARY, args, { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
}

function addressOf(child: ChildProcess): Promise<string> {
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`no address within 20 s: ${out}`)), 20_000);
    child.stdout!.on('data', (d: Buffer) => {
      out += d.toString();
      const m = /Open (http:\/\/[^/\s]+)\//.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on('exit', (code) => reject(new Error(`stiltwork exited with ${code}: ${out}`)));
  });
}

function exitOf(child: ChildProcess): Promise<number | null> {
  return new Promise((resolve) => {
    if (child.exitCode !== null) resolve(child.exitCode);
    else child.on('exit', (code) => resolve(code));
  });
}

it.skipIf(!existsSync(BEARING))('opens the models given on the command line and by a second start', async () => {
  const scratch = mkdtempSync(join(tmpdir(), 'stw-desktop-'));
  const editor = start([BEARING], scratch);
  const base = await addressOf(editor);
  s = await browse(base, scratch, async () => {
    editor.kill('SIGTERM');
  });
  const items = s.page.locator('.object-list li');
  await eventually(() => items.allTextContents(), (v) => expect(v.join('|')).toContain('bearing'), 60_000);

  const block = join(scratch, 'block.stl');
  writeFileSync(block, boxStl(20, 10, 5));
  const second = start([block], scratch);
  const code = await Promise.race([exitOf(second), new Promise((r) => setTimeout(() => r('still running'), 20_000))]);
  expect(code).toBe(0);
  await eventually(() => items.allTextContents(), (v) => {
    expect(v).toHaveLength(2);
    expect(v.join('|')).toMatch(/bearing.*block|block.*bearing/);
  }, 60_000);
  // The editor still runs: the second start did not take its place.
  expect(editor.exitCode).toBeNull();
}, 120_000);
