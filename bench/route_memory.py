#!/usr/bin/env python3
"""Whether the server's memory creeps when the same plate is sliced again and again.

Starts the server, then posts the same plate to POST /printer/slice/preview --runs times in a
row (each time waiting for its plate record), and prints, per request, the peak resident size
while it ran (the high-water mark is reset before each request) and the resident size once it
was done. A server that hands back what a job freed peaks at the same size on every request;
one that keeps it grows request by request. The plate is the 2,000,000-facet ball of
slice_vs_peer.py --big (welded, as the editor sends it) on a 2560 x 1440 screen, or a model file.

    python3 bench/route_memory.py --binary build/stiltwork [--runs 4] [--model FILE --scale S]
        [--width 2560 --height 1440]

Exits with status 1 when a later request peaks more than --slack (default 5 %) above the first.
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_route import placed, read_stl, welded_packed  # noqa: E402
from slice_vs_peer import Server, big_model  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def resident_kib(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "stiltwork"))
    parser.add_argument("--runs", type=int, default=4)
    parser.add_argument("--model", help="an STL file instead of the generated ball")
    parser.add_argument("--scale", type=float, default=1)
    parser.add_argument("--width", type=int, default=2560)
    parser.add_argument("--height", type=int, default=1440)
    parser.add_argument("--slack", type=float, default=0.05)
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="route-memory-")
    server = None
    try:
        model = args.model
        if not model:
            model = os.path.join(root, "ball2m.stl")
            big_model(model)
        mesh = welded_packed(placed(read_stl(model, args.scale)))
        server = Server(os.path.abspath(args.binary), root)
        time.sleep(0.5)
        print("idle server: resident %.0f MB" % (resident_kib(server.proc.pid) / 1024))
        peaks = []
        for run in range(args.runs):
            seconds, peak, layers, cpu = server.slice(mesh, args.width, args.height)
            # The job ends with the plate record; what it hands back goes in the moments after.
            time.sleep(0.5)
            after = resident_kib(server.proc.pid)
            peaks.append(peak)
            print("request %d: %d layers, %.2f s, %.2f CPU s, peak %.0f MB, resident after %.0f MB" % (
                run + 1, layers, seconds, cpu, peak / 1024, after / 1024))
        worst = max(peaks[1:], default=peaks[0])
        growth = worst / peaks[0] - 1
        print("later requests peak %+.1f %% against the first (%s)" % (
            100 * growth, "no creep" if growth <= args.slack else "creeps"))
        return 0 if growth <= args.slack else 1
    finally:
        if server:
            server.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
