#!/usr/bin/env python3
"""A long session in two minutes: clients mixing every kind of work against one editor.

Starts the stiltwork server on a free loopback port with a temporary directory of its own, warms
it up with one request of each kind, then runs CLIENTS threads for SECONDS, each picking at
random: a model upload (/parse/mesh), a slice (/printer/slice/preview, followed through
/printer/slice/progress until it ends), supports (/support/tree), hollowing (/hollowing),
repair (/repair), a conversion of its last plate (/printer/slice/convert/ctb) and progress
polls (/progress/:id). It reports the server's resident memory before the load (fresh and after
the warm-up), its peak, right after the load and IDLE seconds after the server went quiet (the
preview renders queued during the load go on after it; the maintenance job runs once a minute),
and the temporary directory's size and file count at its largest and at the end.

    python3 bench/soak.py --binary build/stiltwork [--clients 8] [--seconds 120] [--idle 70] [--only KIND]

With --only (upload, slice, supports, hollow, repair, convert or poll) every client does only that
kind of work. Beside the resident memory it prints the allocator's heap (/debug/memory): the
blocks in use and the free memory it keeps, which tells live data from what freed work left.

The aims: resident memory after the load within 1.5 times its value after the warm-up, and the
temporary directory under 1 GB. Only loopback traffic; everything is removed at the end.
"""
import argparse
import json
import os
import random
import sys
import threading
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_route import MACHINE, PROFILE, multipart, placed, read_stl, start_server, stop_server, welded_packed  # noqa: E402

MODELS = "/usr/share/opencascade/data/stl"
SUPPORT_CONFIG = {"Min_dist": 3.0, "bracing": True, "tree": True}


def block(size):
    """A closed cube as a packed mesh, for hollowing."""
    p = lambda x, y, z: (x * size, y * size, z * size)  # noqa: E731
    faces = [(p(0, 0, 0), p(0, 1, 0), p(1, 1, 0)), (p(0, 0, 0), p(1, 1, 0), p(1, 0, 0)),
             (p(0, 0, 1), p(1, 0, 1), p(1, 1, 1)), (p(0, 0, 1), p(1, 1, 1), p(0, 1, 1)),
             (p(0, 0, 0), p(1, 0, 0), p(1, 0, 1)), (p(0, 0, 0), p(1, 0, 1), p(0, 0, 1)),
             (p(0, 1, 0), p(0, 1, 1), p(1, 1, 1)), (p(0, 1, 0), p(1, 1, 1), p(1, 1, 0)),
             (p(0, 0, 0), p(0, 0, 1), p(0, 1, 1)), (p(0, 0, 0), p(0, 1, 1), p(0, 1, 0)),
             (p(1, 0, 0), p(1, 1, 0), p(1, 1, 1)), (p(1, 0, 0), p(1, 1, 1), p(1, 0, 1))]
    return welded_packed(placed([c for f in faces for c in f]))


BLOCK = block(20)


def rss_mb(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_until_quiet(pid, seconds):
    """Waits until the server has used under 0.1 s of CPU in 5 s (preview renders queued during
    the load go on after it); the seconds waited."""
    started = time.monotonic()
    last = cpu_seconds(pid)
    while time.monotonic() - started < seconds:
        time.sleep(5)
        now = cpu_seconds(pid)
        if now - last < 0.1:
            break
        last = now
    return time.monotonic() - started


def heap(base):
    """The server's /debug/memory figures, in MB: blocks in use, free memory kept by the allocator
    and blocks mapped on their own."""
    try:
        with urllib.request.urlopen(base.rsplit("/api/", 1)[0] + "/debug/memory", timeout=30) as answer:
            m = json.loads(answer.read())
    except (urllib.error.URLError, OSError, ValueError):
        return "heap figures not available"
    return "heap %.1f MB in use, %.1f MB free, %.1f MB in %d blocks mapped on their own" % (
        m["heapInUse"] / 1e6, m["heapFree"] / 1e6, m["ownMappings"] / 1e6, m["ownMappingCount"])


def folder_size(root):
    """Bytes and files under root, a file with several names (the object store links a model
    stored twice) counted once."""
    size, files, seen = 0, 0, set()
    for d, _, names in os.walk(root):
        for n in names:
            try:
                st = os.lstat(os.path.join(d, n))
            except OSError:
                continue
            if (st.st_dev, st.st_ino) in seen:
                continue
            seen.add((st.st_dev, st.st_ino))
            size += st.st_size
            files += 1
    return size, files


class Client:
    def __init__(self, base, number, models):
        self.base, self.number, self.models = base, number, models
        self.plate = None
        self.count = 0
        self.done = {}
        self.failed = {}

    def request(self, path, fields=None, timeout=300):
        if fields is None:
            req = urllib.request.Request(self.base + path)
        else:
            body, kind = multipart(fields)
            req = urllib.request.Request(self.base + path, data=body, headers={"Content-Type": kind}, method="POST")
        with urllib.request.urlopen(req, timeout=timeout) as answer:
            return answer.read()

    def task(self):
        self.count += 1
        return "soak-%d-%d" % (self.number, self.count)

    def upload(self, model):
        self.request("/parse/mesh?id=" + self.task(), [("file", model["name"], model["stl"])])

    def slice(self, model):
        id = self.task()
        answer = json.loads(self.request("/printer/slice/preview?id=" + id, [
            ("file", "plate.bin", model["packed"]),
            ("machine", "machine.json", json.dumps(MACHINE).encode()),
            ("profile", "profile.json", json.dumps(PROFILE).encode())]))
        end = time.monotonic() + 600
        while time.monotonic() < end:
            state = json.loads(self.request("/printer/slice/progress?id=" + id)).get("state")
            if state != "running":
                if state != "done":
                    raise RuntimeError("slice " + str(state))
                self.plate = answer["path"]
                return
            time.sleep(0.2)
        raise RuntimeError("slice did not end")

    def supports(self, model):
        self.request("/support/tree?id=" + self.task(), [
            ("input", "mesh.bin", model["packed"]),
            ("config", "config.json", json.dumps(SUPPORT_CONFIG).encode()),
            ("points", "points.json", b"[]")])

    def hollow(self, model):
        # The test models are open or thin-walled: hollowing refuses them until repaired.
        self.request("/hollowing?id=" + self.task(), [
            ("input", "mesh.bin", BLOCK), ("thickness", None, b"1"), ("precision", None, b"3")])

    def repair(self, model):
        self.request("/repair?id=" + self.task(), [("input", "mesh.bin", model["packed"]), ("threshold", None, b"0")])

    def convert(self, model):
        if self.plate is None:
            return self.slice(model)
        self.request("/printer/slice/convert/ctb", [("path", None, self.plate.encode())])

    def poll(self, model):
        for _ in range(20):
            self.request("/progress/soak-%d-%d" % (self.number, self.count))
            time.sleep(0.01)

    KINDS = [("upload", 3), ("slice", 3), ("supports", 2), ("hollow", 1), ("repair", 2), ("convert", 1),
             ("poll", 4)]

    def run_one(self, kind, model):
        try:
            getattr(self, kind)(model)
            self.done[kind] = self.done.get(kind, 0) + 1
        except (urllib.error.URLError, OSError, RuntimeError, ValueError) as e:
            self.failed[kind] = self.failed.get(kind, 0) + 1
            if self.failed[kind] <= 2:
                print("  client %d: %s failed: %s" % (self.number, kind, getattr(e, "read", lambda: e)()),
                      file=sys.stderr)

    def run(self, until, seed, only=None):
        rng = random.Random(seed)
        kinds = [only] if only else [k for k, w in self.KINDS for _ in range(w)]
        while time.monotonic() < until:
            self.run_one(rng.choice(kinds), rng.choice(self.models))


def load_models():
    models = []
    for name, scale in (("head.stl", 0.18), ("bearing.stl", 1.0), ("propeller.stl", 0.5)):
        path = os.path.join(MODELS, name)
        if not os.path.exists(path):
            continue
        corners = placed(read_stl(path, scale))
        stl = open(path, "rb").read()
        models.append({"name": name, "stl": stl, "packed": welded_packed(corners)})
    if not models:
        sys.exit("no models under " + MODELS + " (Debian's occt-misc)")
    return models


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--clients", type=int, default=8)
    parser.add_argument("--seconds", type=float, default=120)
    parser.add_argument("--idle", type=float, default=70, help="seconds to wait once the server is quiet")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--only", choices=[k for k, _ in Client.KINDS], help="every client does only this kind")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    models = load_models()

    server, port, root = start_server(binary, "stiltwork-soak-")
    base = "http://127.0.0.1:%d/api/editor/v1" % port
    tmp = os.path.join(root, "tmp")
    try:
        time.sleep(1)
        fresh = rss_mb(server.pid)

        warm = Client(base, 0, models)
        for kind, _ in Client.KINDS:
            warm.run_one(kind, models[0])
        time.sleep(2)
        before = rss_mb(server.pid)
        print("resident memory: %.0f MB fresh, %.0f MB after one request of each kind (%s)" % (
            fresh, before, heap(base)))

        clients = [Client(base, n + 1, models) for n in range(args.clients)]
        until = time.monotonic() + args.seconds
        threads = [threading.Thread(target=c.run, args=(until, args.seed * 1000 + c.number, args.only)) for c in clients]
        for t in threads:
            t.start()
        peak_rss, peak_tmp, peak_files = before, 0, 0
        while any(t.is_alive() for t in threads):
            peak_rss = max(peak_rss, rss_mb(server.pid))
            size, files = folder_size(tmp)
            if size > peak_tmp:
                peak_tmp, peak_files = size, files
            time.sleep(1)
        for t in threads:
            t.join()
        after = rss_mb(server.pid)
        size, files = folder_size(tmp)
        quiet_after = wait_until_quiet(server.pid, 600)
        time.sleep(args.idle)
        idle = rss_mb(server.pid)
        idle_heap = heap(base)
        idle_size, idle_files = folder_size(tmp)
        kinds = {}
        for entry in os.listdir(tmp):
            kind = ("plate folders" if entry.startswith("lumo-slicer") else
                    "conversion folders" if entry.startswith("lumo-export") else
                    "object store" if entry.startswith("stiltwork-obj") else
                    "previews" if "3d.png" in entry else "other")
            s, f = folder_size(os.path.join(tmp, entry)) if os.path.isdir(os.path.join(tmp, entry)) else (
                os.lstat(os.path.join(tmp, entry)).st_size, 1)
            total = kinds.setdefault(kind, [0, 0, 0])
            total[0] += s
            total[1] += f
            total[2] += 1

        done, failed = {}, {}
        for c in clients:
            for k, n in c.done.items():
                done[k] = done.get(k, 0) + n
            for k, n in c.failed.items():
                failed[k] = failed.get(k, 0) + n
        print("%d clients for %.0f s: %d operations done (%s), %d failed (%s)" % (
            args.clients, args.seconds, sum(done.values()), ", ".join("%s %d" % kv for kv in sorted(done.items())),
            sum(failed.values()), ", ".join("%s %d" % kv for kv in sorted(failed.items())) or "none"))
        print("resident memory: peak %.0f MB, %.0f MB right after the load (%.2f x), %.0f MB once the server "
              "had been quiet for %.0f s (its queued work ended %.0f s after the load) (%.2f x)" % (
                  peak_rss, after, after / before, idle, args.idle, quiet_after, idle / before))
        print("  once quiet: " + idle_heap)
        print("temporary directory: at most %.1f MB in %d files, %.1f MB in %d files after the load, "
              "%.1f MB in %d files once quiet" % (
                  peak_tmp / 1e6, peak_files, size / 1e6, files, idle_size / 1e6, idle_files))
        print("  of which " + "; ".join("%s: %d entries, %.1f MB in %d files" % (k, v[2], v[0] / 1e6, v[1])
                                        for k, v in sorted(kinds.items())))
        ok = idle <= 1.5 * before and peak_tmp < 1e9 and server.poll() is None
        print("aims (memory within 1.5 x, temporary directory under 1 GB, server alive): %s" %
              ("met" if ok else "NOT met"))
        if os.environ.get("SOAK_HOLD"):
            print("server %d holds on for %s s" % (server.pid, os.environ["SOAK_HOLD"]), flush=True)
            time.sleep(float(os.environ["SOAK_HOLD"]))
        return 0 if ok else 1
    finally:
        stop_server(server, root)


if __name__ == "__main__":
    sys.exit(main())
