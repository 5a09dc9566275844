#!/usr/bin/env python3
"""Whole-process benchmark of the print-file conversion route.

Starts the stiltwork server on a free loopback port, slices a model on a 2560 x 1440 machine
through /printer/slice/preview, then times POST /printer/slice/convert/<format> on the fresh
plate. Reports the layer count, the seconds of the request, the layer pixels converted per
second, the output's size and MB/s, and the server's peak resident memory during the conversion alone (its high-water mark is reset before the
request). With --cli it converts the same plate's UVJ through `stiltwork convert` as well.

    python3 bench/convert_route.py --binary build-x/stiltwork \
        --model /usr/share/opencascade/data/stl/head.stl --scale 0.18 [--format ctb] [--runs 3] [--cli]

Only loopback traffic; the server and its temporary directory are removed at the end.
"""
import argparse
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import uuid

MACHINE = {"Name": "Bench 2560x1440", "ProjectorWidth": 2560, "ProjectorHeight": 1440,
           "XYRes": 46.875, "YRes": 47.22222222222222, "PreviewWidth": 400, "PreviewHeight": 300}
PROFILE = {"Title": "Bench 50 um", "Depth": 50, "CureTime": 8, "SupportCureTime": 40, "SupportLayerNumber": 4,
           "WaitHeight": 5, "SupportWaitHeight": 5, "LiftSpeed": 60, "RetractSpeed": 150, "WaitBeforePrint": 1,
           "FillColor": "#ffffff", "BlankColor": "#000000"}


def read_stl(path, scale):
    """Triangles of a binary or ASCII STL, scaled, as a flat list of (x, y, z)."""
    data = open(path, "rb").read()
    corners = []
    if len(data) >= 84 and 84 + 50 * struct.unpack_from("<I", data, 80)[0] == len(data):
        count = struct.unpack_from("<I", data, 80)[0]
        for i in range(count):
            v = struct.unpack_from("<9f", data, 84 + 50 * i + 12)
            corners += [v[0:3], v[3:6], v[6:9]]
    else:
        for line in data.decode("ascii", "replace").splitlines():
            words = line.split()
            if words[:1] == ["vertex"]:
                corners.append(tuple(float(w) for w in words[1:4]))
    return [(x * scale, y * scale, z * scale) for x, y, z in corners]


def placed(corners):
    """The corners moved as the editor places a model on the plate: its footprint centred on the
    screen (mesh coordinates are read from the screen's centre) and its lowest point at z = 0."""
    xs, ys, zs = [c[0] for c in corners], [c[1] for c in corners], [c[2] for c in corners]
    dx, dy, dz = (min(xs) + max(xs)) / 2, (min(ys) + max(ys)) / 2, min(zs)
    return [(x - dx, y - dy, z - dz) for x, y, z in corners]


def raw_packed(corners):
    """The raw packed mesh: index block then vertex block, each after its byte length."""
    indices = struct.pack("<%dI" % len(corners), *range(len(corners)))
    vertices = b"".join(struct.pack("<3f", *c) for c in corners)
    return struct.pack("<I", len(indices)) + indices + struct.pack("<I", len(vertices)) + vertices


def welded_packed(corners):
    """The packed mesh as the editor sends it: corners at the same place share one vertex."""
    index, vertices, indices = {}, [], []
    for c in corners:
        i = index.get(c)
        if i is None:
            i = index[c] = len(vertices)
            vertices.append(c)
        indices.append(i)
    block = struct.pack("<%dI" % len(indices), *indices)
    flat = struct.pack("<%df" % (3 * len(vertices)), *(x for v in vertices for x in v))
    return struct.pack("<I", len(block)) + block + struct.pack("<I", len(flat)) + flat


def multipart(fields):
    """(body, content type) of a multipart form; fields are (name, filename or None, bytes)."""
    boundary = uuid.uuid4().hex
    body = b""
    for name, filename, value in fields:
        body += b"--" + boundary.encode() + b"\r\n"
        disposition = 'form-data; name="%s"' % name
        if filename:
            disposition += '; filename="%s"' % filename
        body += b"Content-Disposition: " + disposition.encode() + b"\r\n"
        if filename:
            body += b"Content-Type: application/octet-stream\r\n"
        body += b"\r\n" + value + b"\r\n"
    body += b"--" + boundary.encode() + b"--\r\n"
    return body, "multipart/form-data; boundary=" + boundary


def post(url, fields, timeout):
    body, kind = multipart(fields)
    request = urllib.request.Request(url, data=body, headers={"Content-Type": kind}, method="POST")
    with urllib.request.urlopen(request, timeout=timeout) as answer:
        return answer.read()


def megapixels(layers):
    return layers * MACHINE["ProjectorWidth"] * MACHINE["ProjectorHeight"] / 1e6


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def peak_kib(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


def reset_peak(pid):
    # Writing 5 resets the process's resident high-water mark (Linux 4.0 and later).
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


def wait_for(predicate, seconds, what, step=0.2):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(step)
    sys.exit("timed out waiting for " + what)


def stop_server(server, root):
    """Ends a server start_server started (killed when it does not stop within 10 s) and removes
    its folder."""
    server.terminate()
    try:
        server.wait(10)
    except subprocess.TimeoutExpired:
        server.kill()
    shutil.rmtree(root, ignore_errors=True)


def start_server(binary, prefix):
    """Starts `binary PORT` on a free loopback port in a fresh folder (working folder ROOT/work,
    TMPDIR ROOT/tmp) and waits until it takes connections; (process, port, ROOT)."""
    root = tempfile.mkdtemp(prefix=prefix)
    work, tmp = os.path.join(root, "work"), os.path.join(root, "tmp")
    os.makedirs(work)
    os.makedirs(tmp)
    port = free_port()
    server = subprocess.Popen([binary, str(port)], cwd=work, env=dict(os.environ, TMPDIR=tmp),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def up():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            return False
    try:
        wait_for(up, 30, "the server")
    except SystemExit:
        server.kill()
        raise
    return server, port, root


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--model", default="/usr/share/opencascade/data/stl/head.stl")
    parser.add_argument("--scale", type=float, default=0.18)
    parser.add_argument("--format", default="ctb")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cli", action="store_true", help="also time `stiltwork convert` on the plate's UVJ")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)

    server, port, root = start_server(binary, "stiltwork-bench-convert-")
    base = "http://127.0.0.1:%d/api/editor/v1" % port
    try:

        mesh = raw_packed(placed(read_stl(args.model, args.scale)))
        started = time.monotonic()
        answer = json.loads(post(base + "/printer/slice/preview?id=bench", [
            ("file", "plate.bin", mesh),
            ("machine", "machine.json", json.dumps(MACHINE).encode()),
            ("profile", "profile.json", json.dumps(PROFILE).encode())], 120))
        plate = answer["path"]
        layers = int(answer["layerCount"])
        wait_for(lambda: os.path.exists(os.path.join(plate, "plate.json")) and
                 not os.path.exists(os.path.join(plate, "plate.json.tmp")), 1800, "the slice job")
        time.sleep(0.5)
        print("sliced %d layers of 2560x1440 in %.1f s" % (layers, time.monotonic() - started))

        for run in range(args.runs):
            reset_peak(server.pid)
            started = time.monotonic()
            body = post(base + "/printer/slice/convert/" + args.format, [("path", None, plate.encode())], 1800)
            seconds = time.monotonic() - started
            print("route  %s run %d: %d layers, %.2f s, %.0f Mpx/s, %.1f MB out, %.2f MB/s, peak RSS %.0f MB" % (
                args.format, run + 1, layers, seconds, megapixels(layers) / seconds, len(body) / 1e6,
                len(body) / 1e6 / seconds, peak_kib(server.pid) / 1024))

        if args.cli:
            # The route mediates the plate into a UVJ first; convert the newest one directly.
            uvjs = [os.path.join(d, f) for d, _, fs in os.walk(tmp) for f in fs if f.endswith(".uvj")]
            source = max(uvjs, key=os.path.getmtime)
            out = os.path.join(root, "cli." + args.format)
            for run in range(args.runs):
                started = time.monotonic()
                result = subprocess.run(["/usr/bin/time", "-f", "%M", binary, "convert", source, out],
                                        cwd=work, capture_output=True, text=True)
                seconds = time.monotonic() - started
                if result.returncode != 0:
                    sys.exit(result.stderr)
                peak = int(result.stderr.strip().splitlines()[-1])
                size = os.path.getsize(out)
                print("convert uvj->%s run %d: %d layers, %.2f s, %.0f Mpx/s, %.1f MB out, %.2f MB/s, peak RSS %.0f MB" % (
                    args.format, run + 1, layers, seconds, megapixels(layers) / seconds, size / 1e6,
                    size / 1e6 / seconds, peak / 1024))
    finally:
        stop_server(server, root)


if __name__ == "__main__":
    main()
