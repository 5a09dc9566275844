#!/usr/bin/env python3
"""Where a whole slice job spends its time: samples it with perf (Debian's linux-perf) and sorts
the samples into the stages of the job.

    python3 bench/profile_slice.py --binary build/stiltwork [--model head|bearing] [--route] [--out DIR]

Without --route it profiles `stiltwork slice MODEL -o OUT.sl1` as a whole process; with --route
it starts the server, attaches perf to it, posts the model to /printer/slice/preview as a raw
packed mesh (every triangle with its own three vertices) and stops sampling once the plate record
is written. Prints, per stage, the share of the samples, CPU seconds and CPU milliseconds per
layer, then the wall time and how busy the two cores were (CPU seconds / (wall seconds x cores));
the rest of the two cores' time is waiting. Samples are taken on the cpu-clock software event, so
it works in containers without hardware counters.
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_route import placed, post, raw_packed, read_stl, wait_for  # noqa: E402
from slice_vs_peer import MODELS, PROFILE, Server, machine  # noqa: E402

# First match wins. Each stage names the shared object (None: any) and the symbols it covers,
# matched as perf prints them (demangled).
STAGES = [
    ("clearing and copying memory", None, r"__memset|__memmove|__memcpy|^memset|^memcpy|clear_page"),
    ("zlib (deflate of layer PNGs and zip entries)", r"^libz\.", r""),
    ("libdeflate (Adler-32 of layer PNGs, inflate)", r"^libdeflate", r""),
    ("libspng (decoding PNGs)", r"^libspng", r""),
    ("kernel: file writes, page faults", r"kernel", r""),
    ("plane slicing", None, r"slice::|LayerIndex|Slicer::|SegmentRaster|AddPolygon|ShoelaceArea|CalcBoundary"),
    ("rasterising", None, r"raster::|Rasteriz|Painter|GraphicContext|LineStroker|OffsetPolygons|ClipperLib|"
                          r"RenderPolygons"),
    ("effects", None, r"effects::|dimming::|elephant::|distortion::|mask::|aa::|Threshold"),
    ("PNG encoding", None, r"RunDeflate|FillRow|EncodePNG|EncodeRGB|EncodePng|IdatWriter|WriteChunk|PutChunk|"
                           r"io::.*Encode\b|png.*Encode"),
    ("PNG decoding", None, r"DecodePng|DecodePNG|Inflate"),
    ("layer check (lit runs, islands)", None, r"RunsOf|ScanLayer|LayerChecker"),
    ("print-file encoding", None, r"printfile::"),
    ("3D preview", None, r"preview::"),
    ("mesh reading, welding and sorting", None, r"geometry::|io::stl|io::Load|WeldMap|SortByZ|BufferParse|"
                                                r"ParseMesh|strtof"),
    ("HTTP and JSON", None, r"httplib|nlohmann"),
    ("C library", r"^libc\.", r""),
]


def perf_report(data):
    out = subprocess.run(["perf", "report", "-i", data, "--stdio", "--sort", "dso,sym", "-g", "none",
                          "--percent-limit", "0"], capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        m = re.match(r"\s*([\d.]+)%\s+(\S+)\s+(\[.\])\s+(.*)$", line)
        if m:
            rows.append((float(m.group(1)), m.group(2), m.group(4).strip()))
    # The cpu-clock event counts nanoseconds.
    count = re.search(r"# Event count \(approx\.\): (\d+)", out)
    return rows, int(count.group(1)) / 1e9 if count else 0.0


def summarise(title, rows, cpu, wall, layers, cores=2):
    stages = dict((name, 0.0) for name, _, _ in STAGES)
    stages["other"] = 0.0
    top_other = []
    for pct, dso, sym in rows:
        for name, dso_pattern, pattern in STAGES:
            if (dso_pattern is None or re.search(dso_pattern, dso)) and re.search(pattern, sym):
                stages[name] += pct
                break
        else:
            stages["other"] += pct
            top_other.append((pct, dso + " " + sym))
    print("== %s: %d layers, wall %.2f s, CPU %.2f s, cores busy %.0f %%" % (
        title, layers, wall, cpu, 100 * cpu / (wall * cores)))
    for name, pct in sorted(stages.items(), key=lambda kv: -kv[1]):
        if pct >= 0.05:
            print("  %-34s %5.1f %%  %6.2f s  %6.2f ms/layer" % (name, pct, cpu * pct / 100,
                                                                 1000 * cpu * pct / 100 / max(layers, 1)))
    print("  %-34s         %6.2f s  (two cores' time not used)" % ("waiting", max(0.0, wall * cores - cpu)))
    print("  top unclassified: " + "; ".join("%.1f%% %s" % (p, s[:60]) for p, s in top_other[:5]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                                         "build", "stiltwork"))
    parser.add_argument("--model", default="head", choices=sorted(MODELS))
    parser.add_argument("--route", action="store_true")
    parser.add_argument("--hz", type=int, default=999)
    parser.add_argument("--out", help="keep perf.data here")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    model, scale, w, h = MODELS[args.model]
    root = tempfile.mkdtemp(prefix="stiltwork-profile-")
    data = os.path.join(args.out or root, "perf-%s-%s.data" % (args.model, "route" if args.route else "cli"))
    try:
        if not args.route:
            mfile, pfile = os.path.join(root, "machine.json"), os.path.join(root, "profile.json")
            json.dump(machine(w, h), open(mfile, "w"))
            json.dump(PROFILE, open(pfile, "w"))
            out = os.path.join(root, "out.sl1")
            started = time.monotonic()
            subprocess.run(["perf", "record", "-q", "-F", str(args.hz), "-o", data, "--", binary, "slice", model,
                            "-o", out, "--machine", mfile, "--profile", pfile, "--scale", str(scale)],
                           check=True, cwd=root, stderr=subprocess.DEVNULL)
            wall = time.monotonic() - started
            import zipfile
            layers = sum(1 for n in zipfile.ZipFile(out).namelist() if n.endswith(".png") and "/" not in n)
            title = "stiltwork slice %s -o out.sl1" % args.model
        else:
            server = Server(binary, root)
            mesh = raw_packed(placed(read_stl(model, scale)))
            perf = subprocess.Popen(["perf", "record", "-q", "-F", str(args.hz), "-o", data, "-p",
                                     str(server.proc.pid)], stderr=subprocess.DEVNULL)
            time.sleep(1)
            try:
                wall, _, layers, _ = server.slice(mesh, w, h)
            finally:
                perf.send_signal(signal.SIGINT)
                perf.wait(30)
                server.stop()
            title = "POST /printer/slice/preview %s (request to plate record)" % args.model
        rows, cpu = perf_report(data)
        summarise(title, rows, cpu, wall, layers)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
