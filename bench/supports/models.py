#!/usr/bin/env python3
"""Writes the support benchmark models into a folder: the head model scaled by 0.18, the bearing
scaled by 0.5 and stood on its side (turned 90 degrees about X), and a generated mushroom (a
stem of radius 3 mm carrying a cap of radius 9 mm). Each rests on z = 0; the slicers lift it.

    bench/supports/models.py OUTDIR
"""
import math
import struct
import sys
from pathlib import Path

SRC = Path("/usr/share/opencascade/data/stl")


def read_stl(path):
    data = path.read_bytes()
    if data[:5] == b"solid" and b"facet" in data[:400]:
        tris, cur = [], []
        for line in data.decode("ascii", "replace").splitlines():
            parts = line.split()
            if parts and parts[0] == "vertex":
                cur.append(tuple(float(p) for p in parts[1:4]))
                if len(cur) == 3:
                    tris.append(cur)
                    cur = []
        return tris
    n = struct.unpack_from("<I", data, 80)[0]
    tris = []
    for i in range(n):
        f = struct.unpack_from("<12f", data, 84 + 50 * i)
        tris.append([f[3:6], f[6:9], f[9:12]])
    return tris


def write_stl(path, tris):
    lo = min(v[2] for t in tris for v in t)
    with open(path, "wb") as out:
        out.write(b"\0" * 80 + struct.pack("<I", len(tris)))
        for t in tris:
            out.write(struct.pack("<3f", 0, 0, 0))
            for v in t:
                out.write(struct.pack("<3f", v[0], v[1], v[2] - lo))
            out.write(b"\0\0")


def transform(tris, scale, turn_x=False):
    def f(v):
        x, y, z = (c * scale for c in v)
        return (x, -z, y) if turn_x else (x, y, z)
    return [[f(v) for v in t] for t in tris]


def revolve(profile, seg):
    tris = []
    def at(k, s):
        a = 2 * math.pi * (s % seg) / seg
        return (profile[k][0] * math.cos(a), profile[k][0] * math.sin(a), profile[k][1])
    for k in range(len(profile) - 1):
        for s in range(seg):
            a, b, c, d = at(k, s), at(k, s + 1), at(k + 1, s + 1), at(k + 1, s)
            if profile[k][0] > 0:
                tris.append([a, b, c])
            if profile[k + 1][0] > 0:
                tris.append([a, c, d])
    return tris


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    write_stl(out / "head.stl", transform(read_stl(SRC / "head.stl"), 0.18))
    write_stl(out / "bearing.stl", transform(read_stl(SRC / "bearing.stl"), 0.5, turn_x=True))
    # Cap underside flat (an overhang), then a rim that hangs 1 mm below it (an island).
    profile = [(0, 0), (3, 0), (3, 10), (7, 10), (8, 9.5), (9, 9), (9, 14), (0, 14)]
    write_stl(out / "mushroom.stl", revolve(profile, 64))


main()
