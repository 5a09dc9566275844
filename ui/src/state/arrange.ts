import { Euler, Matrix4, Quaternion, Vector3 } from 'three';
import type { PlateObject } from './plate';
import { composeMatrix, placedBounds, type ObjectMatrix, type Transform, type Vec3 } from './transform';

const DEG = Math.PI / 180;

// Objects that the packer may treat as copies of one model: the same mesh, scaled and turned
// the same way (turns about Z aside, which the packer chooses itself).
export interface ArrangeGroup {
  key: string;
  objects: PlateObject[];
}

export function arrangeGroups(objects: PlateObject[]): ArrangeGroup[] {
  const groups = new Map<string, ArrangeGroup>();
  for (const o of objects) {
    const t = o.transform;
    const key = JSON.stringify([o.meshUUID, t.scale.map((v) => +v.toFixed(6)), t.rotation.map((v) => +v.toFixed(4))]);
    const g = groups.get(key) ?? { key, objects: [] };
    g.objects.push(o);
    groups.set(key, g);
  }
  return [...groups.values()];
}

// The object's mesh as it stands (turned and scaled, its pivot at the origin): what the packer
// receives, and the matrix that makes it.
export function standingMatrix(o: PlateObject): Matrix4 {
  return composeMatrix({ ...o.transform, position: [0, 0, 0] }, o.pivot);
}

export function standingPositions(positions: Float32Array, m: Matrix4): Float32Array {
  const e = m.elements;
  const out = new Float32Array(positions.length);
  for (let i = 0; i < positions.length; i += 3) {
    const x = positions[i],
      y = positions[i + 1],
      z = positions[i + 2];
    out[i] = e[0] * x + e[4] * y + e[8] * z + e[12];
    out[i + 1] = e[1] * x + e[5] * y + e[9] * z + e[13];
    out[i + 2] = e[2] * x + e[6] * y + e[10] * z + e[14];
  }
  return out;
}

// The packer's matrix acts on the standing mesh moved so that the centre of its box in X and Y
// and its lowest point are at the origin; this turns it back into the object's placement.
export function placementFromPacked(t: Transform, pivot: Vec3, positions: Float32Array, packed: ObjectMatrix): Transform {
  const b = placedBounds(positions, composeMatrix({ ...t, position: [0, 0, 0] }, pivot));
  const a: Vec3 = [(b.min[0] + b.max[0]) / 2, (b.min[1] + b.max[1]) / 2, b.min[2]];
  const c = Number(packed.X00),
    s = Number(packed.X10);
  const theta = Math.atan2(s, c);
  const position: Vec3 = [Number(packed.X03) - (c * a[0] - s * a[1]), Number(packed.X13) - (s * a[0] + c * a[1]), Number(packed.X23) - a[2]];
  const old = new Quaternion().setFromEuler(new Euler(t.rotation[0] * DEG, t.rotation[1] * DEG, t.rotation[2] * DEG, 'XYZ'));
  const turned = new Quaternion().setFromAxisAngle(new Vector3(0, 0, 1), theta).multiply(old);
  const e = new Euler().setFromQuaternion(turned, 'XYZ');
  const round = (v: number) => Math.round(v * 1e6) / 1e6;
  return { position: position.map(round) as Vec3, rotation: [e.x / DEG, e.y / DEG, e.z / DEG].map(round) as Vec3, scale: t.scale };
}

// A placement between a and b (k from 0 to 1), for the move to the packed places.
export function between(a: Transform, b: Transform, k: number): Transform {
  const mix = (x: Vec3, y: Vec3): Vec3 => [0, 1, 2].map((i) => x[i] + (y[i] - x[i]) * k) as Vec3;
  // Turn the short way round.
  const rot = [0, 1, 2].map((i) => {
    let d = b.rotation[i] - a.rotation[i];
    d = ((d + 540) % 360) - 180;
    return a.rotation[i] + d * k;
  }) as Vec3;
  return { position: mix(a.position, b.position), rotation: rot, scale: b.scale };
}
