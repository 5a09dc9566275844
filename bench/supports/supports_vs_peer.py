#!/usr/bin/env python3
"""Supports against PrusaSlicer, side by side in one run: the time of the support work and the
unsupported islands left in the print files.

For each model it runs, in turn and --runs times over, each run starting with the other side
(a busy machine slows both alike):

  peer  prusa-slicer --export-sla --supports-enable --pad-enable (its default support settings:
        5 mm elevation, 0.4 mm heads, 1 mm pillars) for the same screen, pixel size and layer
        height, into a zipped .sl1
  ours  stiltwork slice MODEL --repair --supports --baseplate (the default support
        configuration: 5 mm elevation, 0.4 mm pins, 1 mm pillars) into a zipped .sl1

Both run under a pseudo-terminal so that their progress lines arrive as they are printed; the
support work is timed between two of them, with the process's CPU seconds (user + system, all
threads) read from /proc at each: the peer from "Generating support points" to "Slicing
supports" (points, tree, pad), ours from "Placing supports" to its "Supports: ..." line (points,
octree, heads, routing, bracing, baseplate, mesh; that line gives each step's seconds). Medians
are printed with the ratios peer / ours of wall and CPU seconds; on a shared, loaded machine
the CPU ratio is the steadier one.

Then the last run's print files are read by build/bench/island_count (connected lit regions of
a layer after the first that touch no lit pixel of the layer below).

Models (bench/supports/models.py): head (head.stl x 0.18), bearing (bearing.stl x 0.5 stood on
its side), mushroom (generated). The bearing as shipped is open (a hole, flipped and
non-manifold facets): stood on its side, PrusaSlicer slices no model at all from it and
Stiltwork drops the layers whose outline stays open, so both get it closed first
(admesh -n -u -f -d -v, then stiltwork repair).

    python3 bench/supports/supports_vs_peer.py --binary build/stiltwork [--runs 3] [--models head]

Screen: 1440 x 2560 pixels of 47.25 um (68.04 x 120.96 mm), 0.05 mm layers. Everything it
makes lives in one temporary directory (--keep DIR keeps it there instead).
"""
import argparse
import os
import pty
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PIXEL_UM, PX, PY, LAYER = 47.25, 1440, 2560, 0.05
W_MM, H_MM = PX * PIXEL_UM / 1000, PY * PIXEL_UM / 1000

MACHINE = ('{"Name": "Bench %dx%d", "ProjectorWidth": %d, "ProjectorHeight": %d, "XYRes": %g, "YRes": %g, '
           '"PreviewWidth": 400, "PreviewHeight": 300}' % (PX, PY, PX, PY, PIXEL_UM, PIXEL_UM))
PROFILE = ('{"Title": "Bench 50 um", "Depth": 50, "CureTime": 8, "SupportCureTime": 40, "SupportLayerNumber": 4, '
           '"WaitHeight": 5, "SupportWaitHeight": 5, "LiftSpeed": 60, "RetractSpeed": 150, "WaitBeforePrint": 1, '
           '"FillColor": "#ffffff", "BlankColor": "#000000"}')


def cpu_seconds(pid):
    try:
        fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_marked(cmd, marks, cwd):
    """Runs cmd under a pseudo-terminal; for each (name, pattern) of marks, the wall time since
    the start and the process's CPU seconds when the first line matching the pattern arrived.
    Also the whole command's wall and CPU seconds (from its rusage) and its output."""
    master, slave = pty.openpty()
    started = time.monotonic()
    proc = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave, close_fds=True)
    os.close(slave)
    seen, buf, out = {}, b"", []
    while True:
        ready, _, _ = select.select([master], [], [], 1.0)
        if not ready:
            if proc.poll() is not None:
                break
            continue
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        buf += chunk
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            text = line.decode("utf-8", "replace").rstrip("\r")
            out.append(text)
            for name, pattern in marks:
                if name not in seen and re.search(pattern, text):
                    seen[name] = (time.monotonic() - started, cpu_seconds(proc.pid))
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - started
    os.close(master)
    if status != 0:
        sys.exit("failed (%d): %s\n%s" % (status, " ".join(cmd), "\n".join(out[-30:])))
    missing = [n for n, _ in marks if n not in seen or seen[n][1] is None]
    if missing:
        sys.exit("no %s line from: %s\n%s" % (missing, " ".join(cmd), "\n".join(out[-30:])))
    return seen, wall, usage.ru_utime + usage.ru_stime, out


def peer_command(model, out):
    return ["prusa-slicer", "--export-sla", "--printer-technology", "SLA", "--supports-enable", "--pad-enable",
            "--layer-height", str(LAYER), "--bed-shape", "0x0,%gx0,%gx%g,0x%g" % (W_MM, W_MM, H_MM, H_MM),
            "--center", "%g,%g" % (W_MM / 2, H_MM / 2), "--display-width", "%g" % W_MM,
            "--display-height", "%g" % H_MM, "--display-pixels-x", str(PX), "--display-pixels-y", str(PY),
            "--display-orientation", "landscape", "-o", out, model]


def ours_command(binary, model, out, work):
    return [binary, "slice", model, "--machine", os.path.join(work, "machine.json"), "--profile",
            os.path.join(work, "profile.json"), "--repair", "--supports", "--baseplate", "-o", out]


def islands(counter, path):
    text = subprocess.run([counter, path], capture_output=True, text=True, check=True).stdout
    m = re.search(r"layers (\d+) unsupported_islands (\d+)", text)
    starts = re.search(r"at layer:count (.*)", text)
    return int(m.group(1)), int(m.group(2)), starts.group(1) if starts else ""


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "stiltwork"))
    ap.add_argument("--counter", default=os.path.join(ROOT, "build", "bench", "island_count"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--models", default="head,bearing,mushroom")
    ap.add_argument("--keep", help="work in this folder and keep what is made")
    args = ap.parse_args()
    binary, counter = os.path.abspath(args.binary), os.path.abspath(args.counter)
    for tool in ("prusa-slicer", "admesh"):
        if not shutil.which(tool):
            sys.exit("%s is missing: scripts/setup.sh bench/packages.txt" % tool)
    work = os.path.abspath(args.keep) if args.keep else tempfile.mkdtemp(prefix="supports-bench-")
    os.makedirs(work, exist_ok=True)
    try:
        open(os.path.join(work, "machine.json"), "w").write(MACHINE)
        open(os.path.join(work, "profile.json"), "w").write(PROFILE)
        models = os.path.join(work, "models")
        subprocess.run([sys.executable, os.path.join(HERE, "models.py"), models], check=True)
        closed = os.path.join(models, "bearing_closed.stl")
        subprocess.run(["admesh", "-n", "-u", "-f", "-d", "-v", "-b", closed, os.path.join(models, "bearing.stl")],
                       check=True, capture_output=True)
        subprocess.run([binary, "repair", closed, closed], check=True, capture_output=True)
        files = {"head": "head.stl", "bearing": "bearing_closed.stl", "mushroom": "mushroom.stl"}
        report = []
        for name in args.models.split(","):
            model = os.path.join(models, files[name])
            peer, ours = [], []
            for run in range(args.runs):
                sides = ["peer", "ours"] if run % 2 == 0 else ["ours", "peer"]
                for side in sides:
                    out = os.path.join(work, "%s_%s.sl1" % (side, name))
                    if side == "peer":
                        seen, wall, cpu, _ = run_marked(peer_command(model, out),
                                                        [("start", r"=> Generating support points"),
                                                         ("end", r"=> Slicing supports")], work)
                        peer.append((seen["end"][0] - seen["start"][0], seen["end"][1] - seen["start"][1], wall, cpu,
                                     ""))
                    else:
                        seen, wall, cpu, lines = run_marked(ours_command(binary, model, out, work),
                                                            [("start", r"^Placing supports"), ("end", r"^Supports: ")],
                                                            work)
                        steps = next(l for l in lines if l.startswith("Supports: ")).split("; ", 1)[1]
                        ours.append((seen["end"][0] - seen["start"][0], seen["end"][1] - seen["start"][1], wall, cpu,
                                     steps))
                    r = (peer if side == "peer" else ours)[-1]
                    print("%-8s %-4s run %d: supports %.2f s (%.2f CPU s); whole command %.2f s (%.2f CPU s) %s"
                          % (name, side, run + 1, r[0], r[1], r[2], r[3], r[4]), flush=True)
            med = lambda rows, k: statistics.median(r[k] for r in rows)  # noqa: E731
            pl, pi_, pstart = islands(counter, os.path.join(work, "peer_%s.sl1" % name))
            ol, oi, ostart = islands(counter, os.path.join(work, "ours_%s.sl1" % name))
            report.append((name, med(peer, 0), med(peer, 1), med(ours, 0), med(ours, 1), med(peer, 2), med(peer, 3),
                           med(ours, 2), med(ours, 3), pi_, pl, pstart, oi, ol, ostart))
        print("\nmedians of %d runs; supports = the support work alone, command = the whole export" % args.runs)
        print("%-9s %22s %22s %13s %22s %22s" % ("model", "peer supports s (CPU)", "ours supports s (CPU)",
                                                 "ratio (CPU)", "peer command s (CPU)", "ours command s (CPU)"))
        for r in report:
            print("%-9s %14.2f (%5.2f) %14.2f (%5.2f) %6.1fx (%4.1fx) %14.2f (%5.2f) %14.2f (%5.2f)"
                  % (r[0], r[1], r[2], r[3], r[4], r[1] / r[3], r[2] / max(r[4], 1e-3), r[5], r[6], r[7], r[8]))
        print("\nunsupported islands (layers)")
        for r in report:
            print("%-9s peer %3d (%d layers) %s" % (r[0], r[9], r[10], r[11]))
            print("%-9s ours %3d (%d layers) %s" % ("", r[12], r[13], r[14]))
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


main()
