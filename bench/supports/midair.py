#!/usr/bin/env python3
"""Regions left in mid-air with the default supports, per model: each STL of a folder is sliced
with `stiltwork slice --supports --baseplate` on a screen of 1440 x 2560 pixels of 47.25 um at
0.05 mm layers into a zipped .sl1, and build/bench/island_count counts the lit regions of at
least 4 pixels that touch nothing lit in the layer below. Also prints the command's own support
line (points, heads, what it reports left in mid-air, seconds).

    python3 bench/supports/midair.py MODELDIR [--binary build/stiltwork] [--jobs 4] [--keep DIR]

MODELDIR as written by bench/supports/figurines.py and bench/supports/models.py.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PIXEL_UM, PX, PY = 47.25, 1440, 2560
MACHINE = ('{"Name": "Bench %dx%d", "ProjectorWidth": %d, "ProjectorHeight": %d, "XYRes": %g, "YRes": %g, '
           '"PreviewWidth": 400, "PreviewHeight": 300}' % (PX, PY, PX, PY, PIXEL_UM, PIXEL_UM))
PROFILE = ('{"Title": "Bench 50 um", "Depth": 50, "CureTime": 8, "SupportCureTime": 40, "SupportLayerNumber": 4, '
           '"WaitHeight": 5, "SupportWaitHeight": 5, "LiftSpeed": 60, "RetractSpeed": 150, "WaitBeforePrint": 1, '
           '"FillColor": "#ffffff", "BlankColor": "#000000"}')


def one(args, work, model):
    name = os.path.splitext(os.path.basename(model))[0]
    out = os.path.join(work, name + ".sl1")
    run = subprocess.run([args.binary, "slice", model, "--machine", os.path.join(work, "machine.json"),
                          "--profile", os.path.join(work, "profile.json"), "--repair", "--supports",
                          "--baseplate", "-o", out], capture_output=True, text=True)
    if run.returncode != 0:
        return name, "slice failed: " + run.stderr.strip().splitlines()[-1], ""
    line = "\n    ".join(l for l in run.stderr.splitlines() if l.startswith(("Supports:", "Left in mid-air", "Unreached")))
    count = subprocess.run([args.counter, "-m", "4", out], capture_output=True, text=True).stdout
    m = re.search(r"unsupported_islands (\d+)", count)
    where = next((l for l in count.splitlines() if l.startswith("at layer")), "")
    return name, (m.group(1) if m else "?") + ("  " + where if where else ""), line


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("models")
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "stiltwork"))
    ap.add_argument("--counter", default=os.path.join(ROOT, "build", "bench", "island_count"))
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--keep")
    args = ap.parse_args()
    work = args.keep or tempfile.mkdtemp(prefix="midair-")
    os.makedirs(work, exist_ok=True)
    open(os.path.join(work, "machine.json"), "w").write(MACHINE)
    open(os.path.join(work, "profile.json"), "w").write(PROFILE)
    models = sorted(os.path.join(args.models, f) for f in os.listdir(args.models) if f.endswith(".stl"))
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for name, islands, line in pool.map(lambda m: one(args, work, m), models):
            print("%-22s mid-air regions (>= 4 px): %s" % (name, islands))
            if line:
                print("    " + line)
    if not args.keep:
        subprocess.run(["rm", "-rf", work])


main()
