#!/usr/bin/env python3
"""Writes the models and settings of the support-solids measurements into a folder:

- armadillo80.stl: the armadillo of Debian's libcgal-demo data (data/meshes/armadillo.off in
  /usr/share/doc/libcgal-dev/data.tar.gz) scaled so its longest side is 80 mm, resting on z = 0;
- motor.stl: the motor housing of /usr/share/opencascade/data/stl, as it is (the command
  repairs it and scales it by 0.7);
- machine_4k.json: a 3840 x 2400 screen of 50 um pixels (192 x 120 mm);
- heavy.json: the editor's Heavy preset (thick pins 1.5 mm apart, a pillar each, braced);
- profile.json: 0.05 mm layers.

    bench/supports/solids_models.py OUTDIR
    build/stiltwork slice OUTDIR/armadillo80.stl --machine OUTDIR/machine_4k.json \
        --profile OUTDIR/profile.json --supports --baseplate -o OUTDIR/arma.sl1
    build/stiltwork slice OUTDIR/motor.stl --repair --scale 0.7 --machine OUTDIR/machine_4k.json \
        --profile OUTDIR/profile.json --supports --support-config OUTDIR/heavy.json --baseplate \
        -o OUTDIR/motor.sl1
"""
import json
import shutil
import struct
import sys
import tarfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import figurines  # noqa: E402  (the OFF reader the support benchmarks share)

CGAL = Path("/usr/share/doc/libcgal-dev/data.tar.gz")
MOTOR = Path("/usr/share/opencascade/data/stl/motor.stl")


def read_off(text):
    """The triangles of an OFF file, each as its three corners."""
    verts, tris = figurines.read_off(text)
    return [[verts[a], verts[b], verts[c]] for a, b, c in tris]


def write_stl(path, tris, longest):
    lo = [min(v[c] for t in tris for v in t) for c in range(3)]
    hi = [max(v[c] for t in tris for v in t) for c in range(3)]
    s = longest / max(h - l for h, l in zip(hi, lo))
    with open(path, "wb") as out:
        out.write(b"\0" * 80 + struct.pack("<I", len(tris)))
        for t in tris:
            out.write(struct.pack("<3f", 0, 0, 0))
            for v in t:
                out.write(struct.pack("<3f", *((v[c] - lo[c]) * s for c in range(3))))
            out.write(b"\0\0")


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    with tarfile.open(CGAL) as tar:
        text = tar.extractfile("data/meshes/armadillo.off").read().decode("ascii", "replace")
    write_stl(out / "armadillo80.stl", read_off(text), 80.0)
    shutil.copyfile(MOTOR, out / "motor.stl")
    (out / "machine_4k.json").write_text(json.dumps({
        "Name": "Bench 3840x2400", "ProjectorWidth": 3840, "ProjectorHeight": 2400,
        "XYRes": 50, "YRes": 50, "DisplayController": 0, "PreviewWidth": 400, "PreviewHeight": 300}))
    (out / "profile.json").write_text(json.dumps({
        "Title": "Bench 50 um", "Depth": 50, "FillColor": "#ffffff", "BlankColor": "#000000",
        "SupportLayerNumber": 0}))
    (out / "heavy.json").write_text(json.dumps({
        "head_front_radius_mm": 0.3, "head_back_radius_mm": 0.7, "Min_dist": 1.5,
        "base_radius_mm": 2.0, "base_height_mm": 0.8, "tree": False, "bracing": True}))


main()
