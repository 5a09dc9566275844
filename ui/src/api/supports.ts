import { binaryFile, jsonFile, postForm } from './client';
import { parseAnswer, type SupportAnswer, type SupportCfg, type SupportPoint } from '../state/supports';

export interface SupportRequest {
  cfg: SupportCfg;
  baseplate: boolean;
  // The points to plan from. With `only`, the planner places no points of its own: the list is
  // an earlier answer's points as the user edited them.
  points: SupportPoint[];
  only: boolean;
  taskId: string;
  signal?: AbortSignal;
}

// Plans supports for a mesh placed as it stands on the plate (lifted to the configuration's
// elevation). The editor turns models itself, so the planner is never asked to.
export async function planSupports(placed: ArrayBuffer, r: SupportRequest): Promise<SupportAnswer> {
  const form = new FormData();
  form.append('input', binaryFile(placed, 'mesh.bin'));
  form.append('config', jsonFile({ ...r.cfg, isOrient: false }, 'config.json'));
  form.append(
    'points',
    jsonFile(
      r.points.map((p) => ({ X: p.X, Y: p.Y, Z: p.Z, Nx: p.Nx, Ny: p.Ny, Nz: p.Nz, HeadFrontRadius: p.HeadFrontRadius ?? r.cfg.head_front_radius_mm })),
      'points.json',
    ),
  );
  form.append('baseplate', r.baseplate ? 'true' : 'false');
  form.append('auto', r.only ? 'false' : 'true');
  const res = await postForm(`/support/tree?id=${encodeURIComponent(r.taskId)}`, form, 'Planning supports', { signal: r.signal });
  return parseAnswer(await res.json());
}

// The solids of a support structure (and its baseplate) as one raw packed mesh: the geometry
// the slicer gets, or, with fewer `steps` (segments around a pillar), a lighter one to draw.
export async function supportSolids(answer: SupportAnswer, cfg: SupportCfg, taskId: string, signal?: AbortSignal, steps?: number): Promise<ArrayBuffer> {
  const form = new FormData();
  if (steps) form.append('steps', String(steps));
  form.append('tree', jsonFile({ tree: answer.tree, baseV: answer.baseV ?? null, baseT: answer.baseT ?? null }, 'tree.json'));
  form.append('config', jsonFile(cfg, 'config.json'));
  const res = await postForm(`/support/mesh?id=${encodeURIComponent(taskId)}`, form, 'Building the support solids', { signal });
  return res.arrayBuffer();
}
