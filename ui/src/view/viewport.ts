import {
  AmbientLight,
  Box3,
  BufferAttribute,
  BufferGeometry,
  Color,
  DirectionalLight,
  Group,
  HemisphereLight,
  LineBasicMaterial,
  LineSegments,
  Matrix3,
  Mesh,
  MeshStandardMaterial,
  Object3D,
  PerspectiveCamera,
  Plane,
  Raycaster,
  Scene,
  Sphere,
  Vector2,
  Vector3,
  WebGLRenderer,
  MeshBasicMaterial,
  BackSide,
} from 'three';
import { volumeParts } from './build-volume';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { TransformControls } from 'three/examples/jsm/controls/TransformControls.js';
import type { PackedMesh } from '../mesh/packed';
import type { PlateObject } from '../state/plate';
import { draggedScale } from '../state/scaling';
import type { Transform, Vec3, Volume } from '../state/transform';

export type GizmoMode = 'translate' | 'rotate' | 'scale';

// The lowest the camera goes without Shift: just above the plate's plane, looking along it.
const ABOVE_PLATE_RAD = Math.PI / 2 - 0.02;

// The move gizmo picks far past what it draws: its free-move handle at the centre picks in a
// box twice the size of the small octahedron shown, and each arrow's invisible pick cone runs
// all the way in to the centre, so a ray through the centre hits six of them. With the gizmo at
// the model's centre (often the middle of the view) a drag meant to orbit grabbed it and moved
// the model. The free-move handle goes, and the cones start a quarter of an arrow out: the
// middle is empty space, where a drag orbits; the arrows and plane squares move.
const GIZMO_DEAD_ZONE = 0.15; // in the gizmo's units, its arrows 0.6 long
function onlyVisibleHandles(gizmo: TransformControls): void {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  const parts = (gizmo as any)._gizmo as { gizmo?: Record<string, Object3D>; picker?: Record<string, Object3D> } | undefined;
  for (const group of [parts?.gizmo?.translate, parts?.picker?.translate]) {
    for (const handle of [...(group?.children ?? [])]) if (handle.name === 'XYZ') group!.remove(handle);
  }
  for (const handle of parts?.picker?.translate?.children ?? []) {
    if (!['X', 'Y', 'Z'].includes(handle.name) || !(handle instanceof Mesh)) continue;
    const at = handle.geometry.getAttribute('position');
    handle.geometry.computeBoundingBox();
    const out = handle.geometry.boundingBox!.getCenter(new Vector3()).normalize().multiplyScalar(GIZMO_DEAD_ZONE);
    for (let k = 0; k < at.count; k++) {
      if (Math.hypot(at.getX(k), at.getY(k), at.getZ(k)) < 1e-4) at.setXYZ(k, out.x, out.y, out.z);
    }
    at.needsUpdate = true;
    handle.geometry.computeBoundingSphere();
    handle.geometry.computeBoundingBox();
  }
}

// Where a click in an editing mode met a surface: a model (its id) or a pickable object of the
// overlay (its userData.kind and userData.objectId), in plate coordinates.
export interface SurfaceHit {
  kind: string; // 'model', or the overlay object's kind
  objectId: string;
  point: Vec3;
  normal: Vec3;
}
export type StandardView = 'iso' | 'top' | 'front' | 'right' | 'left';

export interface ViewportEvents {
  onPick(id: string | null, additive: boolean): void;
  onDragChange(id: string, t: Transform): void;
  onDragEnd(id: string, t: Transform): void;
}

interface Colours {
  model: string;
  selected: string;
  outside: string;
  overlap: string;
  plate: string;
  gridMinor: string;
  gridMajor: string;
  volume: string;
  background: string;
  edges: string;
}

const DEG = Math.PI / 180;

// Triangles the view draws: a model above its share of the budget is shown by a lighter stand-in
// made off the page's thread, so orbiting stays smooth; selection, slicing and every other
// operation use the full mesh. A browser that draws without a graphics card (a software
// renderer) gets the small budget: there a frame of 25 000 triangles takes some 60 ms.
const TRIANGLES_HARDWARE = 300_000;
const TRIANGLES_SOFTWARE = 25_000;
const SOFTWARE_RENDERERS = /swiftshader|llvmpipe|softpipe|software|basic render/i;

interface Shown {
  holder: Object3D; // carries the placement; the gizmo moves it
  mesh: Mesh;
  meshUUID: string;
  edges: LineSegments | null;
  inside: Mesh | null; // the model's back faces, drawn in the cut view
}

// The 3D view of the plate: the printer's build volume, the models, selection and the gizmo.
// It draws only when something changed, so an idle editor costs no GPU time.
export class Viewport {
  readonly renderer: WebGLRenderer;
  private readonly scene = new Scene();
  private readonly camera = new PerspectiveCamera(35, 1, 0.5, 5000);
  private readonly orbit: OrbitControls;
  private readonly gizmo: TransformControls;
  private readonly volumeGroup = new Group();
  // What the editing modes draw over the models (supports, markers); its objects with
  // userData.pickable take part in surface clicks.
  readonly overlay = new Group();
  private surfaceClick: ((hit: SurfaceHit | null) => void) | null = null;
  // The cut view's height, and the flat colour in which it shows the inside of a wall where the
  // cut opens it (back faces), so the wall's thickness reads at a glance.
  private cut: number | null = null;
  private readonly insideMaterial = new MeshBasicMaterial({ color: '#d0485a', side: BackSide });
  private readonly shown = new Map<string, Shown>();
  private readonly geometries = new Map<string, BufferGeometry>();
  private readonly edgeGeometries = new Map<string, BufferGeometry>();
  private volume: Volume = { width: 100, depth: 100, height: 100 };
  private colours: Colours;
  private frameRequest = 0;
  private dragging = false;
  private selected = new Set<string>();
  private outside = new Set<string>();
  private keepProportions = true;
  // The scale at the start of a gizmo drag and the pointer's way since the press, for the
  // scale handles (see draggedScale).
  private scaleStart: Vec3 | null = null;
  private pointerPress = { x: 0, y: 0 };
  private pointerNow = { x: 0, y: 0 };
  private overlapping = new Set<string>();
  private readonly resizeObserver: ResizeObserver;
  // Until the user moves the camera, size changes keep the standard view fitted.
  private cameraMoved = false;
  private lastView: StandardView = 'iso';
  readonly triangleBudget: number;

  constructor(
    private readonly host: HTMLElement,
    private readonly events: ViewportEvents,
    colours: Colours,
  ) {
    this.colours = colours;
    // A software renderer pays for every pixel of every frame: it draws without smoothed edges
    // (several samples a pixel) and at three quarters of the resolution.
    const software = SOFTWARE_RENDERERS.test(rendererName());
    this.renderer = new WebGLRenderer({ antialias: !software, alpha: false });
    this.renderer.setPixelRatio(software ? 0.75 : Math.min(window.devicePixelRatio || 1, 2));
    host.appendChild(this.renderer.domElement);
    this.renderer.domElement.setAttribute('aria-label', 'Build volume view');
    this.triangleBudget = software ? TRIANGLES_SOFTWARE : TRIANGLES_HARDWARE;
    this.camera.up.set(0, 0, 1);

    this.scene.add(new HemisphereLight(0xffffff, 0x404a58, 1.4));
    this.scene.add(new AmbientLight(0xffffff, 0.25));
    const head = new DirectionalLight(0xffffff, 1.6);
    head.position.set(0.3, -0.4, 1);
    this.camera.add(head);
    this.scene.add(this.camera);
    this.scene.add(this.volumeGroup);
    this.scene.add(this.overlay);

    this.orbit = new OrbitControls(this.camera, this.renderer.domElement);
    this.orbit.enableDamping = false;
    this.orbit.zoomToCursor = true;
    this.orbit.addEventListener('change', () => this.requestRender());
    this.orbit.addEventListener('start', () => (this.cameraMoved = true));
    // The camera stays above the plate's underside; a drag with Shift held may look from below.
    this.orbit.maxPolarAngle = ABOVE_PLATE_RAD;

    this.gizmo = new TransformControls(this.camera, this.renderer.domElement);
    this.gizmo.setSize(0.9);
    onlyVisibleHandles(this.gizmo);
    this.scene.add(this.gizmo.getHelper());
    this.gizmo.addEventListener('change', () => this.requestRender());
    // Before the gizmo's own listeners, so a drag step sees the pointer where it is now.
    const el = this.renderer.domElement;
    el.addEventListener(
      'pointerdown',
      (e) => {
        this.pointerPress = { x: e.clientX, y: e.clientY };
        this.pointerNow = { ...this.pointerPress };
        this.orbit.maxPolarAngle = e.shiftKey ? Math.PI : ABOVE_PLATE_RAD;
      },
      true,
    );
    el.addEventListener(
      'pointermove',
      (e) => {
        this.pointerNow = { x: e.clientX, y: e.clientY };
      },
      true,
    );
    this.gizmo.addEventListener('dragging-changed', (e) => {
      this.dragging = Boolean((e as unknown as { value: boolean }).value);
      this.orbit.enabled = !this.dragging;
      const held = this.gizmo.object;
      this.scaleStart = this.dragging && held ? [held.scale.x, held.scale.y, held.scale.z] : null;
      if (!this.dragging) {
        const id = this.gizmoTarget();
        if (id) this.events.onDragEnd(id, this.readTransform(id));
      }
    });
    this.gizmo.addEventListener('objectChange', () => {
      const held = this.gizmo.object;
      if (this.gizmo.mode === 'scale' && this.scaleStart && held && this.gizmo.axis) {
        const pixels = this.pointerNow.x - this.pointerPress.x - (this.pointerNow.y - this.pointerPress.y);
        const s = draggedScale(
          this.scaleStart,
          [held.scale.x, held.scale.y, held.scale.z],
          this.gizmo.axis,
          this.keepProportions,
          pixels,
          this.gizmo.scaleSnap,
        );
        held.scale.set(...s);
      }
      const id = this.gizmoTarget();
      if (id) this.events.onDragChange(id, this.readTransform(id));
    });

    this.installPicking();
    this.resizeObserver = new ResizeObserver(() => this.resize());
    this.resizeObserver.observe(host);
    this.applyColours();
    this.setVolume(this.volume);
    this.showView('iso');
  }

  dispose(): void {
    this.resizeObserver.disconnect();
    this.gizmo.dispose();
    this.orbit.dispose();
    this.renderer.dispose();
  }

  setColours(c: Colours): void {
    this.colours = c;
    this.applyColours();
    this.setVolume(this.volume);
    for (const id of this.shown.keys()) this.paint(id);
    this.requestRender();
  }

  private applyColours(): void {
    this.scene.background = new Color(this.colours.background);
  }

  // Plate, millimetre grid (1 mm faint, 10 mm strong) and the outline of the build height.
  setVolume(v: Volume): void {
    this.volume = v;
    for (const child of [...this.volumeGroup.children]) {
      this.volumeGroup.remove(child);
      disposeTree(child);
    }
    for (const part of volumeParts(v, this.colours)) this.volumeGroup.add(part);
    if (!this.cameraMoved) this.showView(this.lastView);
    this.requestRender();
  }

  // Makes the shown models match the plate. Geometries are shared by mesh id.
  sync(objects: PlateObject[], selected: string[], outside: Set<string>, overlapping: Set<string>, meshes: (meshUUID: string) => PackedMesh | undefined): void {
    const wanted = new Set(objects.map((o) => o.id));
    for (const [id, s] of this.shown) {
      if (!wanted.has(id) || !meshes(s.meshUUID)) {
        if (this.gizmo.object === s.holder) this.gizmo.detach();
        this.scene.remove(s.holder);
        (s.mesh.material as MeshStandardMaterial).dispose();
        this.shown.delete(id);
      }
    }
    for (const o of objects) {
      let s = this.shown.get(o.id);
      const packed = meshes(o.meshUUID);
      // Another stand-in of the mesh (a different share of the budget) takes the old one's place.
      if (s && packed) s.mesh.geometry = this.geometryFor(o.meshUUID, packed);
      // A model that took another mesh (repaired, turned) drops the outline of the old one.
      if (s && s.meshUUID !== o.meshUUID) {
        s.meshUUID = o.meshUUID;
        if (s.edges) {
          s.mesh.remove(s.edges);
          (s.edges.material as LineBasicMaterial).dispose();
          s.edges = null;
        }
      }
      if (!s) {
        if (!packed) continue;
        const mesh = new Mesh(this.geometryFor(o.meshUUID, packed), new MeshStandardMaterial({ flatShading: true, roughness: 0.6, metalness: 0.05 }));
        mesh.userData.objectId = o.id;
        const holder = new Object3D();
        holder.add(mesh);
        this.scene.add(holder);
        s = { holder, mesh, meshUUID: o.meshUUID, edges: null, inside: null };
        this.shown.set(o.id, s);
      }
      s.mesh.position.set(-o.pivot[0], -o.pivot[1], -o.pivot[2]);
      this.showInside(s);
      if (!(this.dragging && this.gizmo.object === s.holder)) applyTransform(s.holder, o.transform);
    }
    this.selected = new Set(selected);
    this.outside = outside;
    this.overlapping = overlapping;
    for (const id of this.shown.keys()) this.paint(id);
    const single = selected.length === 1 ? this.shown.get(selected[0]) : undefined;
    if (single) {
      if (this.gizmo.object !== single.holder) this.gizmo.attach(single.holder);
    } else if (this.gizmo.object) {
      this.gizmo.detach();
    }
    this.requestRender();
  }

  setEdges(meshUUID: string, segments: Float32Array): void {
    const g = new BufferGeometry();
    g.setAttribute('position', new BufferAttribute(segments, 3));
    this.edgeGeometries.set(meshUUID, g);
    for (const id of this.shown.keys()) this.paint(id);
    this.requestRender();
  }

  hasEdges(meshUUID: string): boolean {
    return this.edgeGeometries.has(meshUUID);
  }

  forgetMesh(meshUUID: string): void {
    this.geometries.get(meshUUID)?.dispose();
    this.geometries.delete(meshUUID);
    this.edgeGeometries.get(meshUUID)?.dispose();
    this.edgeGeometries.delete(meshUUID);
  }

  private geometryFor(meshUUID: string, packed: PackedMesh): BufferGeometry {
    let g = this.geometries.get(meshUUID);
    if (g && g.userData.source !== packed) {
      this.forgetMesh(meshUUID);
      g = undefined;
    }
    if (!g) {
      g = new BufferGeometry();
      g.userData.source = packed;
      g.setIndex(new BufferAttribute(packed.indices, 1));
      g.setAttribute('position', new BufferAttribute(packed.positions, 3));
      g.computeBoundingBox();
      g.computeBoundingSphere();
      this.geometries.set(meshUUID, g);
    }
    return g;
  }

  private paint(id: string): void {
    const s = this.shown.get(id);
    if (!s) return;
    const sel = this.selected.has(id);
    // Outside the volume is the stronger mark: such a model cannot print at all.
    const mark = this.outside.has(id) ? this.colours.outside : this.overlapping.has(id) ? this.colours.overlap : null;
    const mat = s.mesh.material as MeshStandardMaterial;
    mat.color.set(mark ?? (sel ? this.colours.selected : this.colours.model));
    mat.emissive.set(mark ?? '#000000');
    mat.emissiveIntensity = mark ? 0.25 : 0;
    const edgeGeo = this.edgeGeometries.get(s.meshUUID);
    if (sel && edgeGeo) {
      if (!s.edges) {
        s.edges = new LineSegments(edgeGeo, new LineBasicMaterial({ color: this.colours.edges }));
        s.mesh.add(s.edges);
      }
      (s.edges.material as LineBasicMaterial).color.set(this.colours.edges);
    } else if (s.edges) {
      s.mesh.remove(s.edges);
      (s.edges.material as LineBasicMaterial).dispose();
      s.edges = null;
    }
  }

  // In an editing mode a click does not select: it tells the mode which surface it met.
  setSurfaceClick(fn: ((hit: SurfaceHit | null) => void) | null): void {
    this.surfaceClick = fn;
    this.renderer.domElement.classList.toggle('picking-surface', !!fn);
  }

  // The cut view: everything above the height is left out of the drawing; null shows all.
  setCutHeight(z: number | null): void {
    this.renderer.clippingPlanes = z === null ? [] : [new Plane(new Vector3(0, 0, -1), z)];
    this.cut = z;
    for (const s of this.shown.values()) this.showInside(s);
    this.requestRender();
  }

  private showInside(s: Shown): void {
    if (this.cut === null) {
      if (s.inside) s.mesh.remove(s.inside);
      s.inside = null;
      return;
    }
    if (!s.inside) {
      s.inside = new Mesh(s.mesh.geometry, this.insideMaterial);
      s.mesh.add(s.inside);
    }
    s.inside.geometry = s.mesh.geometry;
  }

  // An editing mode takes the clicks: the gizmo is hidden meanwhile.
  setGizmoVisible(on: boolean): void {
    this.gizmo.getHelper().visible = on;
    this.gizmo.enabled = on;
    this.requestRender();
  }

  setGizmoMode(mode: GizmoMode): void {
    this.gizmo.setMode(mode);
    this.requestRender();
  }

  // Triangles drawn for the models (display meshes, not the full ones).
  shownTriangles(): number {
    let n = 0;
    for (const s of this.shown.values()) n += (s.mesh.geometry.index?.count ?? 0) / 3;
    return n;
  }

  setKeepProportions(on: boolean): void {
    this.keepProportions = on;
  }

  get gizmoMode(): GizmoMode {
    return this.gizmo.mode as GizmoMode;
  }

  setSnap(on: boolean): void {
    this.gizmo.setTranslationSnap(on ? 1 : null);
    this.gizmo.setRotationSnap(on ? 15 * DEG : null);
    this.gizmo.setScaleSnap(on ? 0.1 : null);
  }

  showView(view: StandardView): void {
    this.lastView = view;
    this.cameraMoved = false;
    const v = this.volume;
    // Far enough that the whole build volume fits the narrower side of the view.
    const radius = 0.5 * Math.hypot(v.width, v.depth, v.height);
    const fov = Math.min(this.camera.fov, this.camera.fov * this.camera.aspect) * DEG;
    const r = (radius / Math.sin(fov / 2)) * 1.02;
    const target = new Vector3(0, 0, v.height * 0.4);
    const dir: Record<StandardView, [number, number, number]> = {
      iso: [0.75, -1.1, 0.85],
      top: [0, -0.0001, 1],
      front: [0, -1, 0.0001],
      right: [1, 0, 0.0001],
      left: [-1, 0, 0.0001],
    };
    const d = new Vector3(...dir[view]).normalize();
    if (view === 'top') target.z = 0;
    this.camera.position.copy(target).addScaledVector(d, r);
    this.orbit.target.copy(target);
    this.orbit.update();
    this.requestRender();
  }

  // Fits the camera to the chosen models, or to the build volume when nothing is chosen.
  frame(ids: string[]): void {
    const box = new Box3();
    for (const id of ids) {
      const s = this.shown.get(id);
      if (!s) continue;
      // A model placed since the last drawing still has its old world matrix.
      s.holder.updateMatrixWorld(true);
      box.expandByObject(s.mesh);
    }
    if (box.isEmpty()) {
      this.showView('iso');
      return;
    }
    const sphere = box.getBoundingSphere(new Sphere());
    const dist = (sphere.radius / Math.sin((this.camera.fov * DEG) / 2)) * 1.15;
    const dir = this.camera.position.clone().sub(this.orbit.target).normalize();
    this.orbit.target.copy(sphere.center);
    this.camera.position.copy(sphere.center).addScaledVector(dir, dist);
    this.cameraMoved = true;
    this.orbit.update();
    this.requestRender();
  }

  // Fits the camera around a point of the plate (a marker), keeping the direction of view.
  frameAround(at: Vec3, radius: number): void {
    const fov = (this.camera.fov * DEG) / 2;
    const dir = this.camera.position.clone().sub(this.orbit.target).normalize();
    this.orbit.target.set(...at);
    this.camera.position.set(...at).addScaledVector(dir, (Math.max(radius, 1) / Math.sin(fov)) * 1.15);
    this.cameraMoved = true;
    this.orbit.update();
    this.requestRender();
  }

  requestRender(): void {
    if (this.frameRequest) return;
    this.frameRequest = requestAnimationFrame(() => {
      this.frameRequest = 0;
      this.renderer.render(this.scene, this.camera);
    });
  }

  private resize(): void {
    const w = Math.max(1, this.host.clientWidth);
    const h = Math.max(1, this.host.clientHeight);
    this.renderer.setSize(w, h, false);
    this.renderer.domElement.style.width = '100%';
    this.renderer.domElement.style.height = '100%';
    this.camera.aspect = w / h;
    this.camera.updateProjectionMatrix();
    if (!this.cameraMoved) this.showView(this.lastView);
    this.requestRender();
  }

  private gizmoTarget(): string | null {
    for (const [id, s] of this.shown) if (this.gizmo.object === s.holder) return id;
    return null;
  }

  private readTransform(id: string): Transform {
    const h = this.shown.get(id)!.holder;
    return {
      position: [h.position.x, h.position.y, h.position.z],
      rotation: [h.rotation.x / DEG, h.rotation.y / DEG, h.rotation.z / DEG],
      scale: [h.scale.x, h.scale.y, h.scale.z],
    };
  }

  // A click (press and release without moving) picks the model under the pointer; a drag orbits.
  private installPicking(): void {
    const el = this.renderer.domElement;
    let down: { x: number; y: number } | null = null;
    el.addEventListener('pointerdown', (e) => {
      down = e.button === 0 ? { x: e.clientX, y: e.clientY } : null;
    });
    el.addEventListener('pointerup', (e) => {
      if (!down || this.dragging) return;
      const moved = Math.hypot(e.clientX - down.x, e.clientY - down.y);
      down = null;
      if (moved > 4) return;
      const rect = el.getBoundingClientRect();
      const ndc = new Vector2(((e.clientX - rect.left) / rect.width) * 2 - 1, -((e.clientY - rect.top) / rect.height) * 2 + 1);
      const ray = new Raycaster();
      ray.setFromCamera(ndc, this.camera);
      if (this.surfaceClick) {
        const targets: Object3D[] = [...this.shown.values()].map((s) => s.mesh);
        this.overlay.traverse((o) => {
          if (o.userData.pickable && o.visible) targets.push(o);
        });
        const hit = ray.intersectObjects(targets, false).find((x) => x.face);
        if (!hit) return this.surfaceClick(null);
        const normal = hit.face!.normal.clone().applyMatrix3(new Matrix3().getNormalMatrix(hit.object.matrixWorld)).normalize();
        const model = hit.object.userData.objectId !== undefined && !hit.object.userData.kind;
        this.surfaceClick({
          kind: model ? 'model' : String(hit.object.userData.kind),
          objectId: String(hit.object.userData.objectId ?? ''),
          point: [hit.point.x, hit.point.y, hit.point.z],
          normal: [normal.x, normal.y, normal.z],
        });
        return;
      }
      const hits = ray.intersectObjects(
        [...this.shown.values()].map((s) => s.mesh),
        false,
      );
      this.events.onPick(hits.length ? (hits[0].object.userData.objectId as string) : null, e.shiftKey || e.ctrlKey || e.metaKey);
    });
  }
}

// The name of what draws WebGL in this browser, read from a throwaway context.
function rendererName(): string {
  const gl = document.createElement('canvas').getContext('webgl2') ?? document.createElement('canvas').getContext('webgl');
  if (!gl) return '';
  const info = gl.getExtension('WEBGL_debug_renderer_info');
  const name = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER) ?? '');
  gl.getExtension('WEBGL_lose_context')?.loseContext();
  return name;
}

function applyTransform(o: Object3D, t: Transform): void {
  o.position.set(...t.position);
  o.rotation.set(t.rotation[0] * DEG, t.rotation[1] * DEG, t.rotation[2] * DEG, 'XYZ');
  o.scale.set(...t.scale);
}

function disposeTree(o: Object3D): void {
  o.traverse((c) => {
    const m = c as Mesh;
    m.geometry?.dispose();
    const mat = m.material as { dispose?: () => void } | undefined;
    mat?.dispose?.();
  });
}
