import type { Vec3 } from './transform';

// A pocket the cup check found, as the interface keeps it: its kind, its volume (mm³), where it
// starts and ends, and its outline on some of its layers (mm, on the plate) to draw it by.
export interface Pocket {
  type: 'cup' | 'trap';
  volume: number;
  start: Vec3;
  end: Vec3;
  outlines: Vec3[][];
}

// Pockets that hold less than this are not worth a drain hole: a noisy or finely modelled
// surface gives dozens of crumbs of a few cubic millimetres.
export const MIN_DRAIN_MM3 = 5;
// Pockets of one kind this close across (mm, between their outlines' boxes) and overlapping in
// height are one pocket: the check chains a cavity whose section splits and joins as several.
const SAME_POCKET_MM = 1;

export interface CondensedPockets {
  listed: Pocket[]; // largest first
  merged: number; // pockets joined into others
  dropped: number; // pockets under MIN_DRAIN_MM3 left out
  droppedVolume: number; // what they hold together, mm³
}

function box(p: Pocket): { min: Vec3; max: Vec3 } {
  const min: Vec3 = [Infinity, Infinity, Math.min(p.start[2], p.end[2])],
    max: Vec3 = [-Infinity, -Infinity, Math.max(p.start[2], p.end[2])];
  const points = p.outlines.length ? p.outlines.flat() : [p.start, p.end];
  for (const q of points) {
    for (const k of [0, 1]) {
      min[k] = Math.min(min[k], q[k]);
      max[k] = Math.max(max[k], q[k]);
    }
  }
  return { min, max };
}

function touch(a: { min: Vec3; max: Vec3 }, b: { min: Vec3; max: Vec3 }): boolean {
  const g = SAME_POCKET_MM;
  return (
    a.min[0] - g <= b.max[0] &&
    b.min[0] - g <= a.max[0] &&
    a.min[1] - g <= b.max[1] &&
    b.min[1] - g <= a.max[1] &&
    a.min[2] - 0.2 <= b.max[2] &&
    b.min[2] - 0.2 <= a.max[2]
  );
}

// Joins pockets of a kind that touch, then leaves out those under the volume worth draining.
export function condensePockets(pockets: Pocket[], minVolume = MIN_DRAIN_MM3): CondensedPockets {
  const groups: Pocket[] = [];
  let merged = 0;
  for (const p of [...pockets].sort((a, b) => a.start[2] - b.start[2])) {
    const into = groups.find((g) => g.type === p.type && touch(box(g), box(p)));
    if (!into) {
      groups.push({ ...p, outlines: [...p.outlines] });
      continue;
    }
    merged++;
    into.volume += p.volume;
    if (p.start[2] < into.start[2]) into.start = p.start;
    if (p.end[2] > into.end[2]) into.end = p.end;
    into.outlines.push(...p.outlines);
  }
  const listed = groups.filter((g) => g.volume >= minVolume).sort((a, b) => b.volume - a.volume);
  const small = groups.filter((g) => g.volume < minVolume);
  return { listed, merged, dropped: small.length, droppedVolume: small.reduce((n, g) => n + g.volume, 0) };
}
