// Runs the real Stiltwork server in a scratch folder and drives its interface in Debian's
// Chromium through playwright-core.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';

export const BINARY = process.env.STILTWORK_BINARY ?? join(__dirname, '../../build/stiltwork');
export const CHROMIUM = process.env.STILTWORK_CHROMIUM ?? '/usr/bin/chromium';
// Where the tests' screenshots go: STILTWORK_SCREENSHOTS when set (docs/screenshots refreshes
// the README's), else a folder in the temporary directory, so a test run leaves the tree as it was.
const SHOTS = process.env.STILTWORK_SCREENSHOTS || join(tmpdir(), 'stiltwork-screenshots');

// The path of a screenshot named name, its folder made.
export function screenshotPath(name: string): string {
  mkdirSync(SHOTS, { recursive: true });
  return join(SHOTS, name);
}

export interface Session {
  base: string;
  page: Page;
  context: BrowserContext;
  close(): Promise<void>;
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => resolve(port));
    });
    s.on('error', reject);
  });
}

async function waitForServer(url: string, child: ChildProcess): Promise<void> {
  const until = Date.now() + 20_000;
  while (Date.now() < until) {
    if (child.exitCode !== null) throw new Error(`stiltwork exited with ${child.exitCode}`);
    try {
      const res = await fetch(url);
      if (res.ok) return;
    } catch {
      // Not listening yet.
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('stiltwork did not start serving within 20 s');
}

// Starts the server and opens its editor. `files` are written into the server's working folder
// first (network.json naming a stand-in printer host, for example).
export async function openEditor(files: Record<string, string> = {}): Promise<Session> {
  const scratch = mkdtempSync(join(tmpdir(), 'stw-ui-'));
  for (const [name, text] of Object.entries(files)) writeFileSync(join(scratch, name), text);
  const port = await freePort();
  const server = spawn(BINARY, [String(port)], {
    cwd: scratch,
    env: { ...process.env, TMPDIR: scratch },
    stdio: 'ignore',
  });
  const base = `http://127.0.0.1:${port}`;
  await waitForServer(`${base}/public/index.html`, server);
  return browse(base, scratch, async () => {
    server.kill('SIGTERM');
  });
}

// Opens the editor served at base in a fresh headless Chromium whose profile lives in scratch;
// close() also runs stop and removes scratch.
export async function browse(base: string, scratch: string, stop: () => Promise<void>): Promise<Session> {
  const context = await chromium.launchPersistentContext(join(scratch, 'profile'), {
    executablePath: CHROMIUM,
    headless: true,
    acceptDownloads: true,
    viewport: { width: 1400, height: 900 },
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  try {
    // A busy machine (several builds at once) can take more than the default 30 s to load the
    // interface in a software-rendered browser.
    await page.goto(`${base}/public/index.html?ApplicationMode=standalone`, { timeout: 120_000 });
    await page.waitForSelector('stiltwork-app .topbar', { timeout: 120_000 });
  } catch (e) {
    // The caller gets no session to close: leave nothing running behind.
    await context.close();
    await stop();
    rmSync(scratch, { recursive: true, force: true });
    throw e;
  }
  return {
    base,
    page,
    context,
    async close() {
      await context.close();
      await stop();
      rmSync(scratch, { recursive: true, force: true });
      if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);
    },
  };
}

// A closed box as binary STL, corners (0,0,0) to (x,y,z): twelve triangles, outward normals.
export function boxStl(x: number, y: number, z: number): Buffer {
  return stl(boxTriangles(x, y, z, 0, false));
}

// Two boxes side by side, each without its side at its own x = 0: every layer has two open
// outlines too far apart to be joined, so no layer closes.
export function leakyStl(x: number, y: number, z: number): Buffer {
  return stl([...boxTriangles(x, y, z, 0, true), ...boxTriangles(x, y, z, x + 10, true)]);
}

function boxTriangles(x: number, y: number, z: number, dx: number, open: boolean): number[][][] {
  const v = [[0, 0, 0], [x, 0, 0], [x, y, 0], [0, y, 0], [0, 0, z], [x, 0, z], [x, y, z], [0, y, z]].map(([a, b, c]) => [a + dx, b, c]);
  const faces = [[0, 2, 1], [0, 3, 2], [4, 5, 6], [4, 6, 7], [0, 1, 5], [0, 5, 4], [1, 2, 6], [1, 6, 5], [2, 3, 7], [2, 7, 6], [3, 0, 4], [3, 4, 7]];
  return (open ? faces.slice(0, 10) : faces).map((f) => f.map((i) => v[i]));
}

function stl(triangles: number[][][]): Buffer {
  const buf = Buffer.alloc(84 + triangles.length * 50);
  buf.write('stiltwork test box', 0);
  buf.writeUInt32LE(triangles.length, 80);
  triangles.forEach((t, i) => {
    const o = 84 + i * 50 + 12;
    t.forEach((p, k) => p.forEach((c, j) => buf.writeFloatLE(c, o + k * 12 + j * 4)));
  });
  return buf;
}

// Retries an assertion on a freshly read value until it holds or the time is up.
export async function eventually<T>(read: () => Promise<T>, check: (v: T) => void, timeoutMs = 10_000): Promise<T> {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const v = await read();
    try {
      check(v);
      return v;
    } catch (e) {
      if (Date.now() > until) throw e;
    }
    await new Promise((r) => setTimeout(r, 150));
  }
}

// A closed slab `size` mm square whose top is a rippled surface of k × k squares: 2·k² + 4·2·k
// + 2 facets (k = 1000 gives a 2 000 000-facet model of some 100 MB).
export function rippledSlabStl(k: number, size = 60): Buffer {
  const cell = size / k;
  const height = (i: number, j: number) => 5 + Math.sin(i / 25) * Math.cos(j / 31) * 2;
  const count = 2 * k * k + 8 * k + 2;
  const buf = Buffer.alloc(84 + count * 50);
  buf.write('stiltwork test slab', 0);
  buf.writeUInt32LE(count, 80);
  let at = 84;
  const tri = (a: number[], b: number[], c: number[]) => {
    let o = at + 12;
    for (const p of [a, b, c]) for (const v of p) {
      buf.writeFloatLE(v, o);
      o += 4;
    }
    at += 50;
  };
  const top = (i: number, j: number) => [i * cell, j * cell, height(i, j)];
  for (let i = 0; i < k; i++) {
    for (let j = 0; j < k; j++) {
      tri(top(i, j), top(i + 1, j), top(i + 1, j + 1));
      tri(top(i, j), top(i + 1, j + 1), top(i, j + 1));
    }
  }
  // The four sides, each a strip of k quads down to z = 0, and the bottom.
  for (let n = 0; n < k; n++) {
    for (const [p, q] of [[[n, 0], [n + 1, 0]], [[k, n], [k, n + 1]], [[n + 1, k], [n, k]], [[0, n + 1], [0, n]]]) {
      const [a, b] = [top(p[0], p[1]), top(q[0], q[1])];
      tri([a[0], a[1], 0], [b[0], b[1], 0], b);
      tri([a[0], a[1], 0], b, a);
    }
  }
  tri([0, 0, 0], [size, size, 0], [size, 0, 0]);
  tri([0, 0, 0], [0, size, 0], [size, size, 0]);
  return buf;
}

// Where a point of the plate (mm) shows on the page, through the editor's own camera.
export function screenOf(page: Page, p: [number, number, number]): Promise<{ x: number; y: number }> {
  return page.evaluate((p) => {
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    const vp = (document.querySelector('stiltwork-app') as any).viewport;
    const v = vp.camera.position.clone().set(p[0], p[1], p[2]).project(vp.camera);
    const r = vp.renderer.domElement.getBoundingClientRect();
    return { x: r.left + ((v.x + 1) / 2) * r.width, y: r.top + ((1 - v.y) / 2) * r.height };
  }, p);
}

// A figurine of CGAL's demo data (Debian's libcgal-demo: data/meshes/NAME.off in
// /usr/share/doc/libcgal-dev/data.tar.gz) as binary STL, scaled so its longest side is
// `longest` mm and standing on z = 0. OFF: "OFF", the vertex, face and edge counts, the vertices,
// then each face as its corner count and corner indices (fanned into triangles here).
export function figurineStl(name: string, longest = 40): Buffer {
  const text = execFileSync('tar', ['xzf', '/usr/share/doc/libcgal-dev/data.tar.gz', '-O', `data/meshes/${name}.off`], { maxBuffer: 1 << 28 }).toString();
  const words = text.replace(/#[^\n]*/g, ' ').split(/\s+/).filter(Boolean);
  let at = words[0] === 'OFF' ? 1 : 0;
  const vertices = Number(words[at++]), faces = Number(words[at++]);
  at++;
  const v: number[][] = [];
  for (let i = 0; i < vertices; i++, at += 3) v.push([Number(words[at]), Number(words[at + 1]), Number(words[at + 2])]);
  const lo = [0, 1, 2].map((k) => Math.min(...v.map((p) => p[k]))), hi = [0, 1, 2].map((k) => Math.max(...v.map((p) => p[k])));
  const f = longest / Math.max(...[0, 1, 2].map((k) => hi[k] - lo[k]));
  const placed = v.map((p) => [(p[0] - lo[0]) * f, (p[1] - lo[1]) * f, (p[2] - lo[2]) * f]);
  const triangles: number[][][] = [];
  for (let i = 0; i < faces; i++) {
    const n = Number(words[at++]);
    const corners = words.slice(at, at + n).map(Number);
    at += n;
    for (let k = 1; k + 1 < n; k++) triangles.push([placed[corners[0]], placed[corners[k]], placed[corners[k + 1]]]);
  }
  return stl(triangles);
}
