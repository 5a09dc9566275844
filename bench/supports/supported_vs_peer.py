#!/usr/bin/env python3
"""The whole supported slice against PrusaSlicer, side by side in one run: seconds and CPU seconds
of each command, the support resin and the baseplate's (pad's) first layer, and the regions left
in mid-air, per model.

For each STL of a folder (figurines from bench/supports/figurines.py, the motor housing from
bench/supports/solids_models.py), in turn and --runs times over, each run starting with the
other side:

  peer  prusa-slicer --export-sla --supports-enable --pad-enable (its default supports) on the
        same screen, pixel size and layer height, into a zipped .sl1, given the model as
        `stiltwork repair` leaves it: the figurines have open edges, and the peer slices the pig
        unrepaired with 158 of its layers less than half lit (1 400 mm³ of the model missing,
        which the support resin below counted against the peer's supports)
  ours  stiltwork slice MODEL --repair --supports --baseplate into a .sl1 (the motor: --orient,
        --scale 0.7 and the Heavy preset of solids_models.py, the peer gets --scale 0.7)

and the motor once more like for like ("motor-lying"): ours as the file lies (no --orient) with
the default supports, beside the same peer command.

and once `stiltwork slice MODEL --repair` without supports, for the model's own lit volume. Then
build/bench/island_count reads the print files: -a gives lit pixels per layer (support resin =
lit volume of the supported plate minus the model's own; first layer = layer 0's lit area), -m 4
the regions of at least 4 pixels that start in mid-air.

    python3 bench/supports/supported_vs_peer.py DIR [--runs 1] [--binary build/stiltwork] [--only NAME,..]

Screen: figurines 1440 x 2560 pixels of 47.25 um; the motor 3840 x 2400 of 50 um; 0.05 mm
layers. Wall and CPU seconds are the medians of the runs; CPU is user + system of the command
and its threads (resource.getrusage of the children).
"""
import argparse
import json
import os
import re
import resource
import statistics
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
LAYER = 0.05
SCREENS = {"fig": (1440, 2560, 47.25), "motor": (3840, 2400, 50.0)}
HEAVY = {"head_front_radius_mm": 0.3, "head_back_radius_mm": 0.7, "Min_dist": 1.5, "base_radius_mm": 2.0,
         "base_height_mm": 0.8, "tree": False, "bracing": True}
PROFILE = {"Title": "Bench 50 um", "Depth": 50, "FillColor": "#ffffff", "BlankColor": "#000000",
           "SupportLayerNumber": 0}


def timed(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t = time.monotonic()
    run = subprocess.run(cmd, capture_output=True, text=True)
    wall = time.monotonic() - t
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if run.returncode != 0:
        raise RuntimeError("%s failed: %s" % (cmd[0], (run.stderr or run.stdout).strip().splitlines()[-1:]))
    return wall, cpu, run.stderr


def lit(counter, sl1, pixel_mm):
    out = subprocess.run([counter, "-a", "-m", "4", sl1], capture_output=True, text=True).stdout
    layers = [int(m.group(1)) for m in re.finditer(r"layer \d+ lit (\d+)", out)]
    islands = re.search(r"unsupported_islands (\d+)", out)
    px = pixel_mm * pixel_mm
    return {"volume": sum(layers) * px * LAYER, "first": (layers[0] if layers else 0) * px,
            "midair": int(islands.group(1)) if islands else -1}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("models")
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "stiltwork"))
    ap.add_argument("--counter", default=os.path.join(ROOT, "build", "bench", "island_count"))
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--only", default="")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="supported-vs-peer-")
    for key, (w, h, um) in SCREENS.items():
        json.dump({"Name": "Bench %dx%d" % (w, h), "ProjectorWidth": w, "ProjectorHeight": h, "XYRes": um, "YRes": um,
                   "PreviewWidth": 400, "PreviewHeight": 300}, open(os.path.join(work, key + ".json"), "w"))
    json.dump(PROFILE, open(os.path.join(work, "profile.json"), "w"))
    json.dump(HEAVY, open(os.path.join(work, "heavy.json"), "w"))
    only = [n for n in args.only.split(",") if n]
    models = sorted(f for f in os.listdir(args.models) if f.endswith(".stl") and not f.startswith("armadillo80"))
    print("| model | wall s peer / ours (ratio) | CPU s peer / ours (ratio) | support resin mm³ peer / ours | "
          "first layer mm² peer / ours | mid-air ≥ 4 px peer / ours |")
    print("|---|---|---|---|---|---|")
    runs = []
    for f in models:
        runs.append((f[:-4], f))
        if f == "motor.stl":
            runs.append(("motor-lying", f))
    for name, f in runs:
        if only and name not in only:
            continue
        model = os.path.join(args.models, f)
        motor = name.startswith("motor")
        heavy = name == "motor"
        w, h, um = SCREENS["motor" if motor else "fig"]
        mm_w, mm_h = w * um / 1000, h * um / 1000
        peer_out, ours_out, bare_out = (os.path.join(work, name + s) for s in ("-peer.sl1", "-ours.sl1", "-bare.sl1"))
        peer = ["prusa-slicer", "--export-sla", "--printer-technology", "SLA", "--supports-enable", "--pad-enable",
                "--layer-height", str(LAYER), "--bed-shape", "0x0,%gx0,%gx%g,0x%g" % (mm_w, mm_w, mm_h, mm_h),
                "--center", "%g,%g" % (mm_w / 2, mm_h / 2), "--display-width", str(mm_w), "--display-height",
                str(mm_h), "--display-pixels-x", str(w), "--display-pixels-y", str(h), "--display-orientation",
                "landscape" if w >= h else "portrait"]
        ours = [args.binary, "slice", model, "--machine", os.path.join(work, ("motor" if motor else "fig") + ".json"),
                "--profile", os.path.join(work, "profile.json"), "--repair"]
        if motor:
            peer += ["--scale", "0.7"]
            ours += ["--scale", "0.7"] + (["--orient"] if heavy else [])
        bare = ours + ["-o", bare_out]
        ours = ours + ["--supports", "--baseplate", "-o", ours_out]
        if heavy:
            ours[-3:-3] = ["--support-config", os.path.join(work, "heavy.json")]
        repaired = os.path.join(work, name + "-repaired.stl")
        subprocess.run([args.binary, "repair", model, repaired], capture_output=True, check=True)
        peer += ["-o", peer_out, repaired]
        times = {"peer": [], "ours": []}
        for r in range(args.runs):
            order = ["peer", "ours"] if r % 2 == 0 else ["ours", "peer"]
            for side in order:
                wall, cpu, _ = timed(peer if side == "peer" else ours)
                times[side].append((wall, cpu))
        timed(bare)
        pixel_mm = um / 1000
        p, o, b = lit(args.counter, peer_out, pixel_mm), lit(args.counter, ours_out, pixel_mm), lit(args.counter, bare_out, pixel_mm)
        pw = statistics.median(t[0] for t in times["peer"])
        pc = statistics.median(t[1] for t in times["peer"])
        ow = statistics.median(t[0] for t in times["ours"])
        oc = statistics.median(t[1] for t in times["ours"])
        print("| %s | %.2f / %.2f (%.1f×) | %.2f / %.2f (%.1f×) | %.0f / %.0f | %.0f / %.0f | %d / %d |" % (
            name, pw, ow, pw / ow, pc, oc, pc / oc, p["volume"] - b["volume"], o["volume"] - b["volume"],
            p["first"], o["first"], p["midair"], o["midair"]), flush=True)


if __name__ == "__main__":
    main()
