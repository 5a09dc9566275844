import {
  BufferGeometry,
  CylinderGeometry,
  Float32BufferAttribute,
  Group,
  LineBasicMaterial,
  LineLoop,
  Matrix4,
  Mesh,
  MeshStandardMaterial,
  Quaternion,
  SphereGeometry,
  Vector3,
} from 'three';
import type { Vec3 } from '../state/transform';

export interface HoleShape {
  id: string;
  start: Vec3;
  end: Vec3;
  radius: number;
  drilled: boolean;
  selected: boolean;
}

export interface CupMarker {
  at: Vec3;
  kind: 'cup' | 'trap';
  selected: boolean;
}

const COLOURS = { pending: '#2f9be0', drilled: '#5b6b7a', selected: '#ffd166', cup: '#f08c00', trap: '#9b59d0' };

// Drain holes (cylinders along their axis; placed ones blue, drilled ones grey, the selected
// one yellow), the markers of cups and traps at the start and end of each chain, and the
// outlines of the chosen pocket, drawn through the model (and the cut view) so it is seen
// wherever it lies inside.
export class HoleLayer {
  readonly group = new Group();
  private readonly cylinder = new CylinderGeometry(1, 1, 1, 20, 1);
  private readonly sphere = new SphereGeometry(1, 14, 10);
  private readonly materials = new Map<string, MeshStandardMaterial>();
  private readonly outlineMaterial = new LineBasicMaterial({ color: COLOURS.selected, depthTest: false, transparent: true });
  private outlineGeometries: BufferGeometry[] = [];

  constructor() {
    for (const [k, c] of Object.entries(COLOURS))
      this.materials.set(k, new MeshStandardMaterial({ color: c, emissive: c, emissiveIntensity: 0.35, transparent: k !== 'selected', opacity: 0.85 }));
  }

  sync(holes: HoleShape[], cups: CupMarker[], markerRadius: number, outlines: Vec3[][] = []): void {
    this.group.clear();
    for (const g of this.outlineGeometries) g.dispose();
    this.outlineGeometries = [];
    for (const ring of outlines) {
      if (ring.length < 2) continue;
      const g = new BufferGeometry().setAttribute('position', new Float32BufferAttribute(ring.flat(), 3));
      this.outlineGeometries.push(g);
      const line = new LineLoop(g, this.outlineMaterial);
      line.renderOrder = 10;
      this.group.add(line);
    }
    for (const h of holes) {
      const a = new Vector3(...h.start),
        b = new Vector3(...h.end);
      const len = a.distanceTo(b);
      if (!(len > 0)) continue;
      const m = new Mesh(this.cylinder, this.materials.get(h.selected ? 'selected' : h.drilled ? 'drilled' : 'pending'));
      m.matrixAutoUpdate = false;
      const q = new Quaternion().setFromUnitVectors(new Vector3(0, 1, 0), b.clone().sub(a).normalize());
      m.matrix.compose(a.clone().add(b).multiplyScalar(0.5), q, new Vector3(h.radius, len, h.radius));
      m.userData = { hole: h.id };
      this.group.add(m);
    }
    for (const c of cups) {
      const s = new Mesh(this.sphere, this.materials.get(c.selected ? 'selected' : c.kind));
      s.matrixAutoUpdate = false;
      s.matrix.copy(new Matrix4().makeTranslation(...c.at).multiply(new Matrix4().makeScale(markerRadius, markerRadius, markerRadius)));
      this.group.add(s);
    }
  }
}
