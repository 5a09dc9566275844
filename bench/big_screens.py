#!/usr/bin/env python3
"""Big screens: Stiltwork against PrusaSlicer from 2K to 16K, and a plate of 12 supported figurines.

Jobs, each run by both sides in turn (the order turned round every run, --runs times over):

  ladder  three figurines (no supports) on screens of 2K (2560 x 1440), 4K (3840 x 2160),
          8K (7680 x 4320), 12K (11520 x 5120 pixels of 19 x 24 um) and 16K (15120 x 6230 pixels
          of 14 x 19 um)
  plate   twelve figurines with tree supports (no pad or baseplate) at 4K and at 12K

  peer    prusa-slicer --export-sla --printer-technology SLA [--supports-enable] --no-pad-enable
          --layer-height 0.05 --duplicate N --bed-shape (the screen) --display-width/-height
          --display-pixels-x/-y --display-orientation landscape -o out.sl1 figurine.stl
  ours    stiltwork slice figurine.stl --copies N [--supports] --machine M --profile P -o out.EXT
          (.sl1 as the peer writes, and .ctb)

The figurine is libcgal-demo's armadillo (bench/figurines.py), 30 mm tall on the ladder and 23 mm
on the plates (28 mm with the supports' elevation). For every job the script prints wall seconds,
CPU seconds (user + system) and peak resident memory per run, the medians' ratios (the peer's
figure over ours: speed in wall time and in CPU, and our memory over the peer's), and the floor
of the job beside them: build/bench/layer_floor touching and reading every pixel of as many
layers once and writing a file of our print's size.

    python3 bench/big_screens.py --binary build/stiltwork [--runs 3] [--jobs ladder,plate]
        [--sizes 2K,4K,8K,12K,16K] [--formats sl1,ctb] [--baseline OTHER_BINARY]

With --baseline, another build of ours (an earlier commit's) runs every job too, as sides
"base.EXT" in the same turns, so a change is measured before and after under the same load.

Everything it makes lives in one temporary directory, removed at the end.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from figurines import make as make_figurine  # noqa: E402
from slice_vs_peer import timed  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# name: (pixels across, pixels down, pixel width um, pixel height um)
SCREENS = {
    "2K": (2560, 1440, 47.25, 47.25),
    "4K": (3840, 2160, 50, 50),
    "8K": (7680, 4320, 28.5, 28.5),
    "12K": (11520, 5120, 19, 24),
    "16K": (15120, 6230, 14, 19),
}

PROFILE = {"Title": "Bench 50 um", "Depth": 50, "CureTime": 8, "SupportCureTime": 40, "SupportLayerNumber": 4,
           "WaitHeight": 5, "SupportWaitHeight": 5, "LiftSpeed": 60, "RetractSpeed": 150, "WaitBeforePrint": 1,
           "FillColor": "#ffffff", "BlankColor": "#000000"}


def screen_mm(size):
    w, h, uw, uh = SCREENS[size]
    return w * uw / 1000, h * uh / 1000


def peer_command(model, size, copies, supports, out):
    w, h, _, _ = SCREENS[size]
    wmm, hmm = screen_mm(size)
    return ["prusa-slicer", "--export-sla", "--printer-technology", "SLA",
            "--supports-enable" if supports else "--no-supports-enable", "--no-pad-enable",
            "--layer-height", "0.05", "--duplicate", str(copies),
            "--bed-shape", "0x0,%gx0,%gx%g,0x%g" % (wmm, wmm, hmm, hmm),
            "--display-width", "%g" % wmm, "--display-height", "%g" % hmm, "--display-pixels-x", str(w),
            "--display-pixels-y", str(h), "--display-orientation", "landscape", "-o", out, model]


def our_command(binary, model, size, copies, supports, machine, profile, out):
    cmd = [binary, "slice", model, "--copies", str(copies), "--machine", machine, "--profile", profile,
           "--seed", "1", "-o", out]
    return cmd + (["--supports"] if supports else [])


def floor(binary_dir, size, layers, size_bytes, cwd):
    w, h, _, _ = SCREENS[size]
    out = subprocess.run([os.path.join(binary_dir, "bench", "layer_floor"), str(w), str(h), str(layers),
                          str(size_bytes)], cwd=cwd, capture_output=True, text=True, check=True).stdout
    # "floor: ... : 3.37 CPU s, 0.48 s (checksum ...)"
    cpu = float(out.split(": ")[-1].split(" CPU s")[0])
    wall = float(out.split("CPU s, ")[1].split(" s")[0])
    return wall, cpu


def sl1_layers(path):
    import zipfile
    with zipfile.ZipFile(path) as z:
        if z.testzip() is not None:
            sys.exit("%s: a damaged entry" % path)
        return sum(1 for n in z.namelist() if n.endswith(".png") and "/" not in n)


def median(values):
    return statistics.median(values)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "stiltwork"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--jobs", default="ladder,plate")
    parser.add_argument("--sizes", default="2K,4K,8K,12K,16K", help="screens of the ladder")
    parser.add_argument("--plate-sizes", default="4K,12K", help="screens of the plate")
    parser.add_argument("--formats", default="sl1,ctb")
    parser.add_argument("--baseline", help="another stiltwork binary run beside --binary")
    args = parser.parse_args()
    subprocess.run([os.path.join(ROOT, "scripts", "setup.sh"), os.path.join(HERE, "packages.txt")], check=True)
    binary = os.path.abspath(args.binary)
    build_dir = os.path.dirname(binary)
    root = tempfile.mkdtemp(prefix="big-screens-")
    try:
        tall, short = os.path.join(root, "figurine30.stl"), os.path.join(root, "figurine23.stl")
        make_figurine("armadillo", tall, 30)
        make_figurine("armadillo", short, 23)
        profile = os.path.join(root, "profile.json")
        json.dump(PROFILE, open(profile, "w"))
        jobs = []
        if "ladder" in args.jobs.split(","):
            jobs += [("ladder", size, tall, 3, False) for size in args.sizes.split(",") if size]
        if "plate" in args.jobs.split(","):
            jobs += [("plate", size, short, 12, True) for size in args.plate_sizes.split(",") if size]
        formats = [f for f in args.formats.split(",") if f]
        for kind, size, model, copies, supports in jobs:
            w, h, uw, uh = SCREENS[size]
            machine = os.path.join(root, "machine-%s.json" % size)
            json.dump({"Name": "Bench %s" % size, "ProjectorWidth": w, "ProjectorHeight": h, "XYRes": uw,
                       "YRes": uh, "PreviewWidth": 400, "PreviewHeight": 300}, open(machine, "w"))
            sides = ["peer"] + ["ours." + f for f in formats]
            if args.baseline:
                sides += ["base." + f for f in formats]
            results = {side: [] for side in sides}
            layers = {}
            files = {}
            for run in range(args.runs):
                order = sides if run % 2 == 0 else list(reversed(sides))
                for side in order:
                    ext = "sl1" if side == "peer" else side.split(".")[1]
                    out = os.path.join(root, "%s.%s" % (side.replace(".", "-"), ext))
                    which = os.path.abspath(args.baseline) if side.startswith("base.") else binary
                    cmd = (peer_command(model, size, copies, supports, out) if side == "peer"
                           else our_command(which, model, size, copies, supports, machine, profile, out))
                    seconds, peak, cpu = timed(cmd, root)
                    results[side].append((seconds, cpu, peak))
                    if ext == "sl1":
                        layers[side] = sl1_layers(out)
                    files[side] = os.path.getsize(out)
                    os.remove(out)
            name = "%s %s x%d%s" % (kind, size, copies, " supported" if supports else "")
            ours = [s for s in sides if s != "peer"]  # the baseline's too
            floor_layers = layers.get("ours.sl1", layers.get("peer", 0))
            # The floor moves with the machine's load as much as we do: its median of as many runs.
            floors = [floor(build_dir, size, floor_layers, files[ours[0]], root) for _ in range(args.runs)]
            fwall, fcpu = median([f[0] for f in floors]), median([f[1] for f in floors])
            peer = results["peer"]
            pw, pc, pm = median([r[0] for r in peer]), median([r[1] for r in peer]), max(r[2] for r in peer)
            for side in sides:
                rs = results[side]
                print("%-22s %-8s layers %4s  s %s  CPU s %s  peak MB %s  file MB %.1f" % (
                    name, side, layers.get(side, "-"), " ".join("%6.2f" % r[0] for r in rs),
                    " ".join("%6.2f" % r[1] for r in rs), " ".join("%5.0f" % (r[2] / 1024) for r in rs),
                    files[side] / 1e6))
            for side in ours:
                rs = results[side]
                sw, sc, sm = median([r[0] for r in rs]), median([r[1] for r in rs]), max(r[2] for r in rs)
                print("%-22s %-8s speed x%.2f wall, x%.2f CPU; memory %.2f of the peer's; CPU %.2f x the floor"
                      " (%.2f CPU s, %.2f s)" % (name, side, pw / sw, pc / sc, sm / pm, sc / fcpu, fcpu, fwall))
            sys.stdout.flush()
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
