#!/usr/bin/env python3
"""Hollowing against PrusaSlicer side by side in one run, and the cup check on the head.

The bearing is open at the bottom (a 108-edge border on the plate that repair does not close):
hollowed as it is, PrusaSlicer answers it solid without a word and Stiltwork refuses it. Both
sides therefore get the bearing closed by admesh, scaled by 0.5. Four whole commands, taken in
turn and --runs times over, the order turned round every run:

  peer        prusa-slicer --export-sla ... --no-supports-enable --no-pad-enable (as
              bench/slice_vs_peer.py: the same screen, pixel size and 0.05 mm layers) into .sl1
  peer+hollow the same with --hollowing-enable --hollowing-min-thickness 2 (its default
              quality 0.5: cells of about 0.17 mm)
  ours        stiltwork slice MODEL --scale 0.5 --machine M --profile P -o OUT.sl1
  ours+hollow the same with --hollow 2 --precision P (cells of longest side / 10, 20, 50,
              100, 200: precision 5 gives 0.285 mm on this model, the nearest to the peer's)

and prints median seconds and peak resident memory of each, the hollowing's share (hollow
minus plain), and the seconds Stiltwork reports for its hollowing alone. Then it posts the head
scaled by 0.18 to /cup on a running server --runs times and prints the median answer time.

    python3 bench/hollow_vs_peer.py --binary build/stiltwork [--runs 3] [--precision 5]
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_route import post, read_stl, welded_packed  # noqa: E402
from slice_vs_peer import OCCT, PROFILE, Server, machine, peer_command, timed  # noqa: E402

W, H = 1440, 2560


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default="build/stiltwork")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--precision", type=int, default=5)
    a = ap.parse_args()
    binary = os.path.abspath(a.binary)
    root = tempfile.mkdtemp(prefix="hollow-bench-")
    try:
        closed = os.path.join(root, "bearing-closed.stl")
        subprocess.run(["admesh", "--write-binary-stl=" + closed, os.path.join(OCCT, "bearing.stl")],
                       check=True, capture_output=True)
        mfile, pfile = os.path.join(root, "machine.json"), os.path.join(root, "profile.json")
        json.dump(machine(W, H), open(mfile, "w"))
        json.dump(PROFILE, open(pfile, "w"))
        runs = {k: [] for k in ("peer", "peer+hollow", "ours", "ours+hollow")}
        phase = []

        def peer(hollow):
            def run():
                out = os.path.join(root, "peer.sl1")
                cmd = peer_command(closed, 0.5, W, H, out)
                if hollow:
                    cmd[2:2] = ["--hollowing-enable", "--hollowing-min-thickness", "2"]
                s, m, _ = timed(cmd, root)
                runs["peer+hollow" if hollow else "peer"].append((s, m))
            return run

        def ours(hollow):
            def run():
                out = os.path.join(root, "ours.sl1")
                cmd = [binary, "slice", closed, "--scale", "0.5", "--machine", mfile, "--profile", pfile, "-o", out]
                if hollow:
                    cmd += ["--hollow", "2", "--precision", str(a.precision)]
                started = time.monotonic()
                r = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, cwd=root, capture_output=True, text=True)
                s = time.monotonic() - started
                if r.returncode != 0:
                    sys.exit("failed: %s\n%s" % (" ".join(cmd), r.stderr[-2000:]))
                runs["ours+hollow" if hollow else "ours"].append((s, int(r.stderr.strip().splitlines()[-1])))
                found = re.search(r"Hollowed: .* ([0-9.]+) s", r.stderr)
                if found:
                    phase.append(float(found.group(1)))
            return run

        sides = [peer(False), peer(True), ours(False), ours(True)]
        for i in range(a.runs):
            for side in (sides if i % 2 == 0 else sides[::-1]):
                side()
        med = {k: (statistics.median(s for s, _ in v), statistics.median(m for _, m in v)) for k, v in runs.items()}
        print("bearing (closed by admesh) x0.5, 2 mm wall, %d runs, medians" % a.runs)
        for k, (s, m) in med.items():
            print("  %-12s %6.2f s  %7.1f MiB" % (k, s, m / 1024))
        print("  hollowing's share: peer %.2f s, ours %.2f s (ours alone, as it reports: %.2f s)" % (
            med["peer+hollow"][0] - med["peer"][0], med["ours+hollow"][0] - med["ours"][0], statistics.median(phase)))

        server = Server(binary, root)
        try:
            corners = read_stl(os.path.join(OCCT, "head.stl"), 0.18)
            head = welded_packed(corners)
            times, answers = [], None
            for i in range(a.runs):
                started = time.monotonic()
                answers = json.loads(post(server.base + "/cup?id=cup-%d" % i, [("input", "input.bin", head)], 120))
                times.append(time.monotonic() - started)
            kinds = {}
            for issue in answers or []:
                kinds[issue["type"]] = kinds.get(issue["type"], 0) + 1
            print("cup check, head x0.18 (%d facets): %.3f s median over %d (upload included), answer %s" % (
                len(corners) // 3, statistics.median(times), a.runs, kinds or "null"))
        finally:
            server.stop()
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
