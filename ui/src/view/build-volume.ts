import { BufferGeometry, Float32BufferAttribute, LineBasicMaterial, LineSegments, Mesh, MeshBasicMaterial, PlaneGeometry, type Object3D } from 'three';
import type { Volume } from '../state/transform';

export interface VolumeColours {
  plate: string;
  gridMinor: string;
  gridMajor: string;
  volume: string;
}

// What the view draws of the build volume: the plate with its millimetre grid (every 10 mm
// stronger), the volume's edges, and a mark at the printer's front.
export function volumeParts(v: Volume, c: VolumeColours): Object3D[] {
  const parts: Object3D[] = [];
  const w = v.width / 2,
    d = v.depth / 2;
  const plate = new Mesh(new PlaneGeometry(v.width, v.depth), new MeshBasicMaterial({ color: c.plate, transparent: true, opacity: 0.55, depthWrite: false }));
  plate.position.z = -0.01;
  plate.renderOrder = -1;
  parts.push(plate);
  const minor: number[] = [];
  const major: number[] = [];
  const lines = (from: number, to: number, fixedFrom: number, fixedTo: number, alongX: boolean) => {
    for (let i = Math.ceil(from); i <= Math.floor(to); i++) {
      const target = i % 10 === 0 ? major : minor;
      if (alongX) target.push(i, fixedFrom, 0, i, fixedTo, 0);
      else target.push(fixedFrom, i, 0, fixedTo, i, 0);
    }
  };
  lines(-w, w, -d, d, true);
  lines(-d, d, -w, w, false);
  const grid = (pts: number[], colour: string, opacity: number) => {
    const g = new BufferGeometry();
    g.setAttribute('position', new Float32BufferAttribute(pts, 3));
    return new LineSegments(g, new LineBasicMaterial({ color: colour, transparent: true, opacity }));
  };
  if (v.width < 400 && v.depth < 400) parts.push(grid(minor, c.gridMinor, 0.35));
  parts.push(grid(major, c.gridMajor, 0.8));
  const h = v.height;
  // The volume's twelve edges, two corners each.
  // prettier-ignore
  const box = [
    -w, -d, 0, w, -d, 0, w, -d, 0, w, d, 0, w, d, 0, -w, d, 0, -w, d, 0, -w, -d, 0,
    -w, -d, h, w, -d, h, w, -d, h, w, d, h, w, d, h, -w, d, h, -w, d, h, -w, -d, h,
    -w, -d, 0, -w, -d, h, w, -d, 0, w, -d, h, w, d, 0, w, d, h, -w, d, 0, -w, d, h,
  ];
  parts.push(grid(box, c.volume, 0.9));
  // A small mark at the front edge tells the printer's front from its back.
  const front = [-6, -d - 2, 0, 6, -d - 2, 0, 6, -d - 2, 0, 0, -d - 6, 0, 0, -d - 6, 0, -6, -d - 2, 0];
  parts.push(grid(front, c.volume, 0.9));
  return parts;
}
