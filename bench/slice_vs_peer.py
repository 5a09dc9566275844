#!/usr/bin/env python3
"""Whole-process slicing benchmark: Stiltwork against PrusaSlicer, side by side in one run.

For each model it runs, in turn and --runs times over (so a busy machine slows every side
alike):

  peer   prusa-slicer --export-sla (same screen, pixel size, layer height and scale; no
         supports, no pad) into a zipped .sl1
  cli    stiltwork slice MODEL -o OUT.sl1 (the whole job: reading, slicing, the print file)
  route  POST /printer/slice/preview on a running server with the model as a raw packed mesh
         whose triangles each carry their own three vertices (any client may send that), placed
         as the editor places it (footprint centred on the screen, lowest point at z = 0), timed
         until the plate record is written
  route+sl1  the same, then POST /printer/slice/convert/sl1 on the plate: the route's whole way
         from a mesh to the print file the peer writes

and prints seconds, layers, layers per second, peak resident memory, and the ratios of
Stiltwork's layers per second to the peer's (the median of the runs). With --big it also slices
a generated 2,000,000-facet model (the route gets it welded, as the editor sends it), to show
how peak memory compares with the layer images in flight plus the mesh.

    python3 bench/slice_vs_peer.py --binary build/stiltwork [--runs 3] [--models head,bearing] [--big]

The peers are Debian packages (bench/packages.txt); the script installs what is missing through
scripts/setup.sh. Only loopback traffic; everything it makes lives in one temporary directory
that is removed at the end.
"""
import argparse
import json
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_route import free_port, peak_kib, placed, post, raw_packed, read_stl, reset_peak, wait_for, welded_packed  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
OCCT = "/usr/share/opencascade/data/stl"
PIXEL_UM = 47.25

# name: (model file, scale, pixels across, pixels down)
MODELS = {
    "head": (os.path.join(OCCT, "head.stl"), 0.18, 2560, 1440),
    "bearing": (os.path.join(OCCT, "bearing.stl"), 0.5, 1440, 2560),
}


def machine(w, h):
    return {"Name": "Bench %dx%d" % (w, h), "ProjectorWidth": w, "ProjectorHeight": h, "XYRes": PIXEL_UM,
            "YRes": PIXEL_UM, "PreviewWidth": 400, "PreviewHeight": 300}


PROFILE = {"Title": "Bench 50 um", "Depth": 50, "CureTime": 8, "SupportCureTime": 40, "SupportLayerNumber": 4,
           "WaitHeight": 5, "SupportWaitHeight": 5, "LiftSpeed": 60, "RetractSpeed": 150, "WaitBeforePrint": 1,
           "FillColor": "#ffffff", "BlankColor": "#000000"}


def timed(cmd, cwd):
    """(seconds, peak RSS in KiB, CPU seconds) of a command, which must succeed."""
    started = time.monotonic()
    result = subprocess.run(["/usr/bin/time", "-f", "%M %U %S"] + cmd, cwd=cwd, capture_output=True, text=True)
    seconds = time.monotonic() - started
    if result.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), result.stderr[-2000:]))
    peak, user, system = result.stderr.strip().splitlines()[-1].split()
    return seconds, int(peak), float(user) + float(system)


def cpu_seconds(pid):
    """User and system CPU seconds a process has used so far (its threads included)."""
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def sl1_layers(path):
    with zipfile.ZipFile(path) as z:
        return sum(1 for n in z.namelist() if n.endswith(".png") and "/" not in n)


def peer_command(model, scale, w, h, out):
    """PrusaSlicer's SLA export for the same screen: its display is given in pixels and mm, the
    bed is the display, and the model is centred on it. Supports and pad are off, as Stiltwork
    slices the model alone."""
    wmm, hmm = w * PIXEL_UM / 1000, h * PIXEL_UM / 1000
    return ["prusa-slicer", "--export-sla", "--printer-technology", "SLA", "--no-supports-enable",
            "--no-pad-enable", "--layer-height", "0.05", "--scale", str(scale),
            "--bed-shape", "0x0,%gx0,%gx%g,0x%g" % (wmm, wmm, hmm, hmm), "--center", "%g,%g" % (wmm / 2, hmm / 2),
            "--display-width", "%g" % wmm, "--display-height", "%g" % hmm, "--display-pixels-x", str(w),
            "--display-pixels-y", str(h), "--display-orientation", "landscape", "-o", out, model]


def big_model(path, n=1000):
    """A closed, bumpy ball of n x n cells, two facets each: 2,000,000 facets for n = 1000,
    about 60 mm across, as a binary STL."""
    import math
    rings = [(math.pi * i / n) for i in range(n + 1)]
    around = [(2 * math.pi * j / n) for j in range(n)]

    def point(i, j):
        th, ph = rings[i], around[j]
        r = 30 * (1 + 0.05 * math.sin(7 * th) * math.cos(5 * ph))
        return (40 + r * math.sin(th) * math.cos(ph), 40 + r * math.sin(th) * math.sin(ph), 30 - r * math.cos(th))
    grid = [[point(i, j) for j in range(n)] for i in range(n + 1)]
    with open(path, "wb") as f:
        f.write(b"\0" * 80 + struct.pack("<I", 2 * n * n))
        pack = struct.Struct("<12fH").pack
        for i in range(n):
            for j in range(n):
                a, b = grid[i][j], grid[i][(j + 1) % n]
                c, d = grid[i + 1][(j + 1) % n], grid[i + 1][j]
                f.write(pack(0, 0, 0, *a, *c, *b, 0))
                f.write(pack(0, 0, 0, *a, *d, *c, 0))


class Server:
    def __init__(self, binary, root):
        self.work, self.tmp = os.path.join(root, "server"), os.path.join(root, "server-tmp")
        os.makedirs(self.work)
        os.makedirs(self.tmp)
        self.port = free_port()
        self.base = "http://127.0.0.1:%d/api/editor/v1" % self.port
        self.proc = subprocess.Popen([binary, str(self.port)], cwd=self.work, env=dict(os.environ, TMPDIR=self.tmp),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def up():
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return True
            except OSError:
                return False
        wait_for(up, 30, "the server")

    def slice(self, mesh, w, h, convert=None):
        reset_peak(self.proc.pid)
        cpu = cpu_seconds(self.proc.pid)
        started = time.monotonic()
        answer = json.loads(post(self.base + "/printer/slice/preview?id=bench-%d" % int(started * 1000), [
            ("file", "plate.bin", mesh),
            ("machine", "machine.json", json.dumps(machine(w, h)).encode()),
            ("profile", "profile.json", json.dumps(PROFILE).encode())], 600))
        plate = answer["path"]
        # Polled every 10 ms: the whole job takes well under a second on the small models.
        wait_for(lambda: os.path.exists(os.path.join(plate, "plate.json")) and
                 not os.path.exists(os.path.join(plate, "plate.json.tmp")), 1800, "the slice job", 0.01)
        if convert:
            printed = post(self.base + "/printer/slice/convert/" + convert, [("path", None, plate.encode())], 600)
            if len(printed) < 1000:
                sys.exit("the export route answered %r" % printed[:200])
        seconds = time.monotonic() - started
        cpu = cpu_seconds(self.proc.pid) - cpu
        layers = json.load(open(os.path.join(plate, "plate.json")))["LayersCount"]
        shutil.rmtree(plate, ignore_errors=True)
        return seconds, peak_kib(self.proc.pid), layers, cpu

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def report(name, runs):
    """runs: {side: [(seconds, peak KiB, layers, CPU seconds)]}; prints one line per side and the
    ratios. Layers per second are wall-clock (the whole job as a user waits for it); layers per
    CPU second tell the work apart from the machine's load."""
    lps, lpc = {}, {}
    for side, rs in runs.items():
        lps[side] = statistics.median([layers / s for s, _, layers, _ in rs])
        lpc[side] = statistics.median([layers / max(c, 1e-3) for _, _, layers, c in rs])
        print("%-8s %-9s layers %4d  s %s  layers/s %6.1f  CPU s %s  peak RSS MB %s" % (
            name, side, rs[0][2], " ".join("%5.2f" % r[0] for r in rs), lps[side],
            " ".join("%5.2f" % r[3] for r in rs), " ".join("%4.0f" % (r[1] / 1024) for r in rs)))
    for side in ("cli", "route", "route+sl1"):
        if side in lps and "peer" in lps:
            peer_mem = max(r[1] for r in runs["peer"])
            mem = max(r[1] for r in runs[side])
            print("%-8s %-9s speed ratio %.2f (>= 2 wanted), per CPU second %.2f, peak memory ratio %.2f "
                  "(<= 1 wanted)" % (name, side, lps[side] / lps["peer"], lpc[side] / lpc["peer"], mem / peer_mem))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "stiltwork"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--models", default="head,bearing")
    parser.add_argument("--big", action="store_true", help="also the 2,000,000-facet model")
    parser.add_argument("--no-route", action="store_true")
    args = parser.parse_args()
    subprocess.run([os.path.join(ROOT, "scripts", "setup.sh"), os.path.join(HERE, "packages.txt")], check=True)
    binary = os.path.abspath(args.binary)

    root = tempfile.mkdtemp(prefix="stiltwork-bench-slice-")
    server = None if args.no_route else Server(binary, root)
    try:
        models = dict((m, MODELS[m]) for m in args.models.split(",") if m)
        if args.big:
            path = os.path.join(root, "ball2m.stl")
            big_model(path)
            models["ball2m"] = (path, 1.0, 2560, 1440)
        for name, (model, scale, w, h) in models.items():
            mfile, pfile = os.path.join(root, "machine-%s.json" % name), os.path.join(root, "profile.json")
            json.dump(machine(w, h), open(mfile, "w"))
            json.dump(PROFILE, open(pfile, "w"))
            mesh = None
            if server:
                # The big model goes to the route welded, as the editor sends it: its unwelded
                # form is a 96 MB request.
                corners = placed(read_stl(model, scale))
                mesh = welded_packed(corners) if name == "ball2m" else raw_packed(corners)
            runs = {"peer": [], "cli": []}
            if mesh:
                runs["route"] = []
                runs["route+sl1"] = []
            def peer():
                out = os.path.join(root, "peer.sl1")
                s, m, c = timed(peer_command(model, scale, w, h, out), root)
                runs["peer"].append((s, m, sl1_layers(out), c))

            def cli():
                out = os.path.join(root, "cli.sl1")
                s, m, c = timed([binary, "slice", model, "-o", out, "--machine", mfile, "--profile", pfile,
                                 "--scale", str(scale)], root)
                runs["cli"].append((s, m, sl1_layers(out), c))

            def route():
                runs["route"].append(server.slice(mesh, w, h))
                runs["route+sl1"].append(server.slice(mesh, w, h, "sl1"))
            sides = [peer, cli] + ([route] if mesh else [])
            for run in range(args.runs):
                # Each run starts with another side, so that no side always follows the same one.
                for k in range(len(sides)):
                    sides[(run + k) % len(sides)]()
            report(name, runs)
    finally:
        if server:
            server.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
