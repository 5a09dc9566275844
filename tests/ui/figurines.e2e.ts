// A first print as a new user makes it, on figurines no other test uses (CGAL's elephant and cow,
// 40 mm long): each opens into free room on the plate, Scale to fit makes one as large as the
// printer takes it, Auto-orient keeps the other inside the build volume, then hollowing, a drain
// hole, the cup check, supports, slicing and the print file, with no page or console error.
import { readFileSync } from "node:fs";
import { afterEach, beforeEach, expect, it } from "vitest";
import {
  eventually,
  figurineStl,
  openEditor,
  type Session,
  screenOf,
  screenshotPath,
} from "./harness";

type Box = { min: number[]; max: number[] };

let s: Session;
const consoleErrors: string[] = [];
beforeEach(async () => {
  s = await openEditor();
  consoleErrors.length = 0;
  s.page.on("console", (m) => {
    if (m.type() === "error") consoleErrors.push(m.text());
  });
});
afterEach(async () => {
  await s?.close();
});

// The plate as the editor holds it: every model's world box, the volume, what shows as outside
// or overlapping.
async function plate(page: Session["page"]) {
  return page.evaluate(() => {
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    const app = document.querySelector("stiltwork-app") as any;
    return {
      objects: app.plate.objects.map((o: { id: string; name: string }) => ({
        id: o.id,
        name: o.name,
        box: app.worldBounds(o.id) as Box,
      })),
      volume: app.printer.volume as {
        width: number;
        depth: number;
        height: number;
      },
      outside: [...app.outsideIds()] as string[],
      overlap: [...app.overlapIds()] as string[],
    };
  });
}

function inside(
  b: Box,
  v: { width: number; depth: number; height: number },
): boolean {
  const e = 1e-3;
  return (
    b.min[0] >= -v.width / 2 - e &&
    b.max[0] <= v.width / 2 + e &&
    b.min[1] >= -v.depth / 2 - e &&
    b.max[1] <= v.depth / 2 + e &&
    b.min[2] >= -e &&
    b.max[2] <= v.height + e
  );
}

function apart(a: Box, b: Box): boolean {
  return (
    a.max[0] <= b.min[0] ||
    b.max[0] <= a.min[0] ||
    a.max[1] <= b.min[1] ||
    b.max[1] <= a.min[1]
  );
}

it("opens, places, scales to fit, orients, hollows, drills, checks cups, supports, slices and downloads figurines", async () => {
  const { page } = s;
  await page.getByLabel("Printer", { exact: true }).selectOption("preset:mars");
  const list = page.locator(".object-list li");
  await page.setInputFiles("stiltwork-app input[type=file]", {
    name: "elephant.stl",
    mimeType: "model/stl",
    buffer: figurineStl("elephant"),
  });
  await eventually(
    () => list.count(),
    (v) => expect(v).toBe(1),
    60_000,
  );
  await page.setInputFiles("stiltwork-app input[type=file]", {
    name: "cow.stl",
    mimeType: "model/stl",
    buffer: figurineStl("cow"),
  });
  await eventually(
    () => list.count(),
    (v) => expect(v).toBe(2),
    60_000,
  );

  // Both land inside the build volume, clear of each other.
  let p = await plate(page);
  expect(p.objects.map((o: { name: string }) => o.name)).toEqual([
    "elephant",
    "cow",
  ]);
  for (const o of p.objects) expect(inside(o.box, p.volume), o.name).toBe(true);
  expect(apart(p.objects[0].box, p.objects[1].box)).toBe(true);
  expect(p.outside).toEqual([]);
  expect(p.overlap).toEqual([]);

  // Scale to fit: the elephant as large as the Mars takes it, its limiting side 1 mm short of
  // the edges (or its height 5 mm short of the top, for the supports' lift), inside the volume.
  await list.filter({ hasText: "elephant" }).click();
  await page.getByRole("button", { name: "Scale to fit" }).click();
  await eventually(
    () => plate(page),
    (q) => {
      const b = q.objects[0].box;
      expect(inside(b, q.volume)).toBe(true);
      const fill = Math.max(
        (b.max[0] - b.min[0]) / (q.volume.width - 2),
        (b.max[1] - b.min[1]) / (q.volume.depth - 2),
        (b.max[2] - b.min[2]) / (q.volume.height - 5),
      );
      expect(fill).toBeCloseTo(1, 3);
    },
  );
  await page.getByRole("button", { name: "Undo" }).click();
  await eventually(
    () => plate(page),
    (q) =>
      expect(q.objects[0].box.max[0] - q.objects[0].box.min[0]).toBeLessThan(
        41,
      ),
  );

  // Auto-orient keeps the cow within the build volume.
  await list.filter({ hasText: "cow" }).click();
  await page.getByRole("button", { name: "Auto-orient" }).click();
  await eventually(
    () =>
      page
        .locator(".panel.flow .step", { hasText: "Orientation" })
        .textContent(),
    (v) => expect(v).toContain("auto-oriented"),
    60_000,
  );
  p = await plate(page);
  for (const o of p.objects) expect(inside(o.box, p.volume), o.name).toBe(true);

  // Hollow the elephant, drill a hole through its back, check for cups.
  await list.filter({ hasText: "elephant" }).click();
  const panel = page.locator(".panel.hollow");
  const summary = panel.locator(".hollow-summary");
  await panel.getByLabel("Wall thickness").fill("1.5");
  await panel.getByLabel("Wall thickness").press("Enter");
  await panel.getByRole("button", { name: "Hollow" }).click();
  await eventually(
    () => summary.textContent(),
    (v) => expect(v).toBe("hollow 1.5 mm"),
    180_000,
  );
  const cups = panel.locator(".cup-list li");
  await panel.getByRole("button", { name: "Check for cups and traps" }).click();
  await eventually(
    () => cups.count(),
    (v) => expect(v).toBeGreaterThan(0),
    120_000,
  );
  const before = await cups.allTextContents();
  // Nothing too small to hold resin worth draining is listed.
  for (const line of before) expect(line).not.toMatch(/about 0 mm³/);

  await panel.getByLabel("Radius").fill("1.5");
  await panel.getByLabel("Depth").fill("3");
  await panel.getByRole("button", { name: "Place holes" }).click();
  await page.getByRole("button", { name: "Top", exact: true }).click();
  await page.getByRole("button", { name: "Frame", exact: true }).click();
  const e = (await plate(page)).objects[0].box;
  const back = await screenOf(page, [
    (e.min[0] + e.max[0]) / 2,
    (e.min[1] + e.max[1]) / 2,
    e.max[2],
  ]);
  await page.mouse.click(back.x, back.y);
  await eventually(
    () => panel.locator(".hole-list li").count(),
    (v) => expect(v).toBe(1),
  );
  await panel.getByRole("button", { name: "Done placing" }).click();
  await panel.getByRole("button", { name: "Drill holes" }).click();
  await eventually(
    () => summary.textContent(),
    (v) => expect(v).toBe("hollow 1.5 mm, 1 hole"),
    120_000,
  );
  // The list follows the drilled model: the cavity now drains through the hole.
  await eventually(
    () => cups.allTextContents(),
    (v) => expect(v).not.toEqual(before),
    120_000,
  );

  // Supports for both, slice, the print file.
  await page.keyboard.press("Control+a");
  const supports = page.locator(".panel.supports");
  await supports.getByRole("button", { name: "Light" }).click();
  await supports.getByRole("button", { name: "Generate supports" }).click();
  await eventually(
    () => supports.locator(".support-status").textContent(),
    (v) => expect(v).toMatch(/cow: [\d,]+ supports/),
    240_000,
  );
  await page.getByRole("button", { name: "Slice", exact: true }).click();
  await eventually(
    () => page.locator(".layer-info").textContent(),
    (v) => expect(v).toMatch(/Layer 1 of \d+/),
    240_000,
  );
  // At both window sizes messages leave the layer information free, and the download button
  // and the format menu lie whole inside their panel.
  const within = async (inner: string, outer: string) => {
    const a = (await page.locator(inner).first().boundingBox())!,
      b = (await page.locator(outer).first().boundingBox())!;
    return a.x >= b.x - 0.5 && a.x + a.width <= b.x + b.width + 0.5;
  };
  const clear = async () => {
    const info = (await page.locator(".layer-info").boundingBox())!;
    for (const n of await page.locator(".notice").all()) {
      // A notice that has timed out since the list was taken covers nothing.
      const r = await n.boundingBox();
      if (!r) continue;
      if (!(
        r.y + r.height <= info.y ||
        info.y + info.height <= r.y ||
        r.x + r.width <= info.x ||
        info.x + info.width <= r.x
      ))
        return false;
    }
    return true;
  };
  for (const [width, height] of [
    [1400, 900],
    [1280, 720],
  ]) {
    await page.setViewportSize({ width, height });
    expect(
      await clear(),
      `messages over the layer information at ${width} × ${height}`,
    ).toBe(true);
    await page.screenshot({
      path: screenshotPath(`figurines-layers-${width}.png`),
    });
    await page.keyboard.press("v");
    await page.locator(".panel.slice .output").scrollIntoViewIfNeeded();
    expect(
      await within(
        ".panel.slice .output > button.primary:not([hidden])",
        ".panel.slice",
      ),
      `download button at ${width} × ${height}`,
    ).toBe(true);
    expect(
      await within(".panel.slice .output select", ".panel.slice"),
      `format menu at ${width} × ${height}`,
    ).toBe(true);
    await page.screenshot({ path: screenshotPath(`figurines-${width}.png`) });
    await page.keyboard.press("v");
  }
  await page.keyboard.press("v");
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.getByLabel("Print file format").selectOption("ctb");
  const [ctb] = await Promise.all([
    page.waitForEvent("download", { timeout: 180_000 }),
    page.locator(".panel.slice .row button", { hasText: "Download" }).click(),
  ]);
  expect(ctb.suggestedFilename()).toMatch(/\.ctb$/);
  expect(readFileSync((await ctb.path())!).readUInt32LE(0)).toBe(0x12fd0086);
  expect(consoleErrors).toEqual([]);
});

// Hollowing a model with an open surface (CGAL's mannequin, open at the neck: one opening of 64
// edges, longer than Health's Repair closes) says that it is open and offers a Repair that closes
// it; hollowing then works.
it("offers Repair when an open model is to be hollowed", async () => {
  const { page } = s;
  await page.setInputFiles("stiltwork-app input[type=file]", {
    name: "open.stl",
    mimeType: "model/stl",
    buffer: figurineStl("mannequin-devil", 60),
  });
  const item = page.locator(".object-list li");
  await eventually(
    () => item.count(),
    (v) => expect(v).toBe(1),
    60_000,
  );
  await item.click();
  await eventually(
    () => page.locator(".panel.models .health").textContent(),
    (v) => expect(v).toContain("Needs repair"),
    30_000,
  );
  const panel = page.locator(".panel.hollow");
  await panel.getByRole("button", { name: "Hollow" }).click();
  const notice = page.locator(".notice", { hasText: "is open" });
  await eventually(
    () => notice.textContent(),
    (v) =>
      expect(v).toMatch(
        /^open is open \(64 open edges\): hollowing needs a closed surface/,
      ),
  );
  await notice.getByRole("button", { name: "Repair" }).click();
  await eventually(
    () => page.locator(".panel.models .health").textContent(),
    (v) => expect(v).toMatch(/^Repaired|mesh OK|OK/),
    60_000,
  );
  await page.getByRole("button", { name: "Auto-orient" }).click();
  const flow = page.locator(".panel.flow");
  const steps = async () =>
    [
      await flow.locator(".step", { hasText: "Health" }).textContent(),
      await flow.locator(".step", { hasText: "Orientation" }).textContent(),
    ].join(" | ");
  await eventually(
    steps,
    (v) => expect(v).toMatch(/repaired.*auto-oriented/),
    60_000,
  );

  // The steps' state comes back with the browser's copy of the plate and with a plate file.
  const [saved] = await Promise.all([
    page.waitForEvent("download"),
    page.getByRole("button", { name: "Save plate" }).click(),
  ]);
  const bytes = readFileSync((await saved.path())!);
  await page.reload();
  await eventually(
    () => item.count(),
    (v) => expect(v).toBe(1),
    60_000,
  );
  await eventually(
    steps,
    (v) => expect(v).toMatch(/repaired.*auto-oriented/),
    30_000,
  );
  await item.click();
  await page.keyboard.press("Delete");
  await eventually(
    () => item.count(),
    (v) => expect(v).toBe(0),
  );
  await page.setInputFiles("stiltwork-app input.plate-input", {
    name: "open.stwplate",
    mimeType: "application/octet-stream",
    buffer: bytes,
  });
  await eventually(
    () => item.count(),
    (v) => expect(v).toBe(1),
    30_000,
  );
  await eventually(
    steps,
    (v) => expect(v).toMatch(/repaired.*auto-oriented/),
    30_000,
  );
  await item.click();
  await panel.getByRole("button", { name: "Hollow" }).click();
  await eventually(
    () => panel.locator(".hollow-summary").textContent(),
    (v) => expect(v).toMatch(/^hollow /),
    120_000,
  );
  expect(consoleErrors).toEqual([]);
});

// A drag that starts on the selected model's middle, where the move gizmo's centre sits,
// orbits the view and leaves the model where it was; dragging far down does not take the camera
// under the plate, unless Shift is held.
it("orbits from the middle of a selected model and keeps the camera above the plate", async () => {
  const { page } = s;
  await page.setInputFiles("stiltwork-app input[type=file]", {
    name: "bull.stl",
    mimeType: "model/stl",
    buffer: figurineStl("bull"),
  });
  const item = page.locator(".object-list li");
  await eventually(
    () => item.count(),
    (v) => expect(v).toBe(1),
    60_000,
  );
  await item.click();
  await page.getByRole("button", { name: "Frame", exact: true }).click();
  const state = () =>
    page.evaluate(() => {
      // eslint-disable-next-line @typescript-eslint/no-explicit-any
      const app = document.querySelector("stiltwork-app") as any;
      const o = app.plate.objects[0];
      const c = app.viewport.camera.position;
      return {
        position: o.transform.position as number[],
        camera: [c.x, c.y, c.z] as number[],
      };
    });
  const before = await state();
  const b = (await plate(page)).objects[0].box;
  const drag = async (dx: number, dy: number, shift = false, aside = 0) => {
    // Where the model's middle shows now (or that far to its left).
    const at = await screenOf(page, [
      (b.min[0] + b.max[0]) / 2,
      (b.min[1] + b.max[1]) / 2,
      (b.min[2] + b.max[2]) / 2,
    ]);
    const mid = { x: at.x - aside, y: at.y };
    if (shift) await page.keyboard.down("Shift");
    await page.mouse.move(mid.x, mid.y);
    await page.mouse.down();
    await page.mouse.move(mid.x + dx, mid.y + dy, { steps: 12 });
    await page.mouse.up();
    if (shift) await page.keyboard.up("Shift");
  };
  await drag(120, 0);
  const orbited = await state();
  expect(orbited.position).toEqual(before.position);
  expect(orbited.camera).not.toEqual(before.camera);
  // Far down: the camera stops at the plate's plane.
  await drag(0, -600);
  const low = await state();
  expect(low.position).toEqual(before.position);
  expect(low.camera[2]).toBeGreaterThan(0);
  // Seen from the side the arrow pointing at the viewer covers the middle: from beside it.
  await drag(0, -600, true, 200);
  expect((await state()).camera[2]).toBeLessThan(0);
  expect(consoleErrors).toEqual([]);
});
