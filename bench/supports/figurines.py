#!/usr/bin/env python3
"""Writes figurines from CGAL's demo meshes (Debian libcgal-demo: data.tar.gz, data/meshes/*.off)
as binary STL into a folder, each scaled to a longest side of 40 mm and resting on z = 0, twice:
NAME-standing.stl (the mesh's Y axis up, as these meshes are drawn) and NAME-lying.stl (its Z
axis up: the figurine on its side).

    bench/supports/figurines.py OUTDIR [NAME ...]   (default: elephant bull cow bear pig
                                                     diplodocus elk hand)
"""
import struct
import sys
import tarfile
from pathlib import Path

ARCHIVE = Path("/usr/share/doc/libcgal-dev/data.tar.gz")
NAMES = ["elephant", "bull", "cow", "bear", "pig", "diplodocus", "elk", "hand"]
LONGEST = 40.0


def read_off(text):
    """Vertices and triangles of an OFF file (polygons fanned into triangles)."""
    words = []
    for line in text.splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            words.extend(line.split())
    if words[0] == "OFF":
        words = words[1:]
    elif words[0].startswith("OFF"):
        raise ValueError("only plain OFF is read")
    nv, nf = int(words[0]), int(words[1])
    at = 3
    verts = []
    for _ in range(nv):
        verts.append(tuple(float(w) for w in words[at:at + 3]))
        at += 3
    tris = []
    for _ in range(nf):
        k = int(words[at])
        idx = [int(w) for w in words[at + 1:at + 1 + k]]
        at += 1 + k
        # Colour values may follow the indices on the same line; they were read as words of
        # this face only when the file has them, which the meshes used here do not.
        for i in range(1, k - 1):
            tris.append((idx[0], idx[i], idx[i + 1]))
    return verts, tris


def place(verts, up):
    """Turns the mesh so that axis `up` (1 = Y, 2 = Z) points up (a proper rotation), scales
    it to the longest side and moves it onto z = 0, centred in XY."""
    if up == 1:
        turned = [(x, -z, y) for x, y, z in verts]
    else:
        turned = list(verts)
    lo = [min(v[i] for v in turned) for i in range(3)]
    hi = [max(v[i] for v in turned) for i in range(3)]
    s = LONGEST / max(hi[i] - lo[i] for i in range(3))
    cx, cy = (lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2
    return [((x - cx) * s, (y - cy) * s, (z - lo[2]) * s) for x, y, z in turned]


def write_stl(path, verts, tris):
    with open(path, "wb") as out:
        out.write(b"\0" * 80 + struct.pack("<I", len(tris)))
        for t in tris:
            out.write(struct.pack("<3f", 0, 0, 0))
            for i in t:
                out.write(struct.pack("<3f", *verts[i]))
            out.write(b"\0\0")


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    names = sys.argv[2:] or NAMES
    with tarfile.open(ARCHIVE) as tar:
        for name in names:
            text = tar.extractfile("data/meshes/%s.off" % name).read().decode("ascii", "replace")
            verts, tris = read_off(text)
            write_stl(out / ("%s-standing.stl" % name), place(verts, 1), tris)
            write_stl(out / ("%s-lying.stl" % name), place(verts, 2), tris)


if __name__ == "__main__":
    main()
