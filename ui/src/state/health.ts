import type { MeshHealth } from '../api/routes';

const plural = (n: number, one: string, many = `${one}s`) => `${n.toLocaleString()} ${n === 1 ? one : many}`;

// The health check in words: "OK", or what is wrong, most harmful first.
export function healthProblems(h: MeshHealth): string[] {
  if (h.OK) return [];
  const out: string[] = [];
  if (h.OpenEdges) {
    const holes = h.Holes + h.LargeHoles;
    const detail = holes ? ` (${plural(holes, 'hole')}${h.LargeHoles ? `, ${h.LargeHoles} too large to close` : ''})` : '';
    out.push(`${plural(h.OpenEdges, 'open edge')}${detail}`);
  }
  if (h.InsideOutParts) out.push(`${plural(h.InsideOutParts, 'part')} inside out`);
  if (h.FlippedFacets) out.push(`${plural(h.FlippedFacets, 'facet')} facing inward`);
  if (h.NonManifoldEdges) out.push(plural(h.NonManifoldEdges, 'edge') + ' shared by three facets or more');
  if (h.DegenerateFacets) out.push(plural(h.DegenerateFacets, 'flat facet'));
  if (h.DuplicateFacets) out.push(plural(h.DuplicateFacets, 'duplicate facet'));
  return out;
}

export function healthSummary(h: MeshHealth): string {
  return h.OK ? 'OK' : healthProblems(h).join(', ');
}
