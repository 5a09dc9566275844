#!/usr/bin/env python3
"""Figurines for the plate benchmarks: meshes of Debian's libcgal-demo written as binary STL.

The package ships its sample meshes as OFF files inside /usr/share/doc/libcgal-dev/data.tar.gz
(data/meshes/*.off); this reads one from the archive, fans its faces into triangles, and writes
it as a binary STL standing on z = 0, its footprint centred on the origin, scaled so that its
height is the height asked for.

    python3 bench/figurines.py armadillo out.stl [--height 40]
"""
import argparse
import os
import struct
import subprocess
import sys
import tarfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
ARCHIVE = "/usr/share/doc/libcgal-dev/data.tar.gz"


def ensure_package():
    if not os.path.exists(ARCHIVE):
        subprocess.run([os.path.join(ROOT, "scripts", "setup.sh"), os.path.join(HERE, "packages.txt")], check=True)
    if not os.path.exists(ARCHIVE):
        sys.exit("%s is missing: install libcgal-demo" % ARCHIVE)


def read_off(name):
    """(vertices, triangles) of data/meshes/NAME.off; polygons are fanned from their first corner."""
    with tarfile.open(ARCHIVE) as tar:
        member = tar.extractfile("data/meshes/%s.off" % name)
        if member is None:
            sys.exit("no mesh %s in %s" % (name, ARCHIVE))
        words = [w for line in member.read().decode().splitlines() if not line.startswith("#") for w in line.split()]
    if words[0] != "OFF":
        sys.exit("%s: not an OFF file" % name)
    nv, nf = int(words[1]), int(words[2])
    at = 4
    vertices = []
    for _ in range(nv):
        vertices.append(tuple(float(w) for w in words[at:at + 3]))
        at += 3
    triangles = []
    for _ in range(nf):
        n = int(words[at])
        corners = [int(w) for w in words[at + 1:at + 1 + n]]
        at += 1 + n
        for k in range(1, n - 1):
            triangles.append((corners[0], corners[k], corners[k + 1]))
    return vertices, triangles


def write_stl(path, vertices, triangles, height):
    xs, ys, zs = zip(*vertices)
    scale = height / (max(zs) - min(zs))
    cx, cy, z0 = (max(xs) + min(xs)) / 2, (max(ys) + min(ys)) / 2, min(zs)
    placed = [((x - cx) * scale, (y - cy) * scale, (z - z0) * scale) for x, y, z in vertices]
    with open(path, "wb") as out:
        out.write(b"figurine from libcgal-demo".ljust(80, b" "))
        out.write(struct.pack("<I", len(triangles)))
        for a, b, c in triangles:
            out.write(struct.pack("<12fH", 0, 0, 0, *placed[a], *placed[b], *placed[c], 0))
    return [max(v) - min(v) for v in zip(*placed)]


def make(name, path, height):
    ensure_package()
    vertices, triangles = read_off(name)
    return write_stl(path, vertices, triangles, height), len(triangles)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("name", help="mesh name in data/meshes (armadillo, bunny00, elephant, ...)")
    parser.add_argument("output")
    parser.add_argument("--height", type=float, default=40, help="height of the figurine, mm")
    args = parser.parse_args()
    size, count = make(args.name, args.output, args.height)
    print("%s: %d facets, %.1f x %.1f x %.1f mm" % (args.output, count, *size))


if __name__ == "__main__":
    main()
