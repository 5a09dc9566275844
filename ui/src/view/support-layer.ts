import { BufferAttribute, BufferGeometry, Group, Matrix4, Mesh, MeshStandardMaterial, SphereGeometry, type Material } from 'three';
import type { PackedMesh } from '../mesh/packed';
import type { Vec3 } from '../state/transform';

export interface SupportMarker {
  at: Vec3;
  kind: 'unsupported' | 'added' | 'removed';
}

// One model's supports as the view draws them.
export interface SupportView {
  objectId: string;
  key: string; // the answer's key: the geometry is shared by copies
  mesh: PackedMesh | undefined; // undefined while it is being made
  placement: Matrix4 | null; // null: stale, drawn faint where they were planned
  plannedAt: Matrix4; // identity: the structure is in plate coordinates at planning
  markers: SupportMarker[];
}

const MARKER_COLOURS: Record<SupportMarker['kind'], string> = { unsupported: '#e5484d', added: '#30a46c', removed: '#7a7a7a' };

// The support structures and their markers in the 3D view: a colour apart from the models, a
// faint ghost when they no longer meet their model, and markers for points left without a
// head (red), points the user added (green) and heads the user removed (grey) until the next
// planning. Support solids are pickable, so an editing click on a head finds it.
export class SupportLayer {
  readonly group = new Group();
  private readonly geometries = new Map<string, { source: PackedMesh; geometry: BufferGeometry }>();
  private readonly live: MeshStandardMaterial;
  private readonly ghost: MeshStandardMaterial;
  private readonly markerGeometry = new SphereGeometry(1, 12, 8);
  private readonly markerMaterials = new Map<string, Material>();
  private markerRadius = 0.6;

  constructor(colour: string) {
    this.live = new MeshStandardMaterial({ color: colour, flatShading: true, roughness: 0.5, metalness: 0.05 });
    this.ghost = new MeshStandardMaterial({ color: colour, transparent: true, opacity: 0.25, depthWrite: false });
    for (const [k, c] of Object.entries(MARKER_COLOURS))
      this.markerMaterials.set(k, new MeshStandardMaterial({ color: c, emissive: c, emissiveIntensity: 0.5 }));
  }

  setColour(colour: string): void {
    this.live.color.set(colour);
    this.ghost.color.set(colour);
  }

  setMarkerRadius(r: number): void {
    this.markerRadius = r;
  }

  sync(views: SupportView[], visible: boolean): void {
    this.group.clear();
    this.group.visible = visible;
    const keys = new Set<string>();
    for (const v of views) {
      if (v.mesh) {
        keys.add(v.key);
        const m = new Mesh(this.geometryFor(v.key, v.mesh), v.placement ? this.live : this.ghost);
        m.matrixAutoUpdate = false;
        m.matrix.copy(v.placement ?? new Matrix4());
        m.userData = { pickable: !!v.placement, kind: 'support', objectId: v.objectId };
        this.group.add(m);
      }
      if (!v.placement) continue;
      for (const mk of v.markers) {
        const s = new Mesh(this.markerGeometry, this.markerMaterials.get(mk.kind));
        s.matrixAutoUpdate = false;
        s.matrix
          .copy(v.placement)
          .multiply(new Matrix4().makeTranslation(...mk.at))
          .multiply(new Matrix4().makeScale(this.markerRadius, this.markerRadius, this.markerRadius));
        s.userData = { marker: mk.kind };
        this.group.add(s);
      }
    }
    for (const [k, g] of this.geometries) {
      if (!keys.has(k)) {
        g.geometry.dispose();
        this.geometries.delete(k);
      }
    }
  }

  private geometryFor(key: string, packed: PackedMesh): BufferGeometry {
    const hit = this.geometries.get(key);
    if (hit && hit.source === packed) return hit.geometry;
    hit?.geometry.dispose();
    const g = new BufferGeometry();
    g.setIndex(new BufferAttribute(packed.indices, 1));
    g.setAttribute('position', new BufferAttribute(packed.positions, 3));
    g.computeBoundingSphere();
    this.geometries.set(key, { source: packed, geometry: g });
    return g;
  }
}
