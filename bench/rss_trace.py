#!/usr/bin/env python3
"""Resident memory of a command over time: samples /proc/PID/status every 5 ms and prints each
change of 4 MB or more, together with the command's own progress lines (standard error) and
the peak of each phase between them.

    python3 bench/rss_trace.py build/stiltwork slice MODEL.stl -o out.sl1 --machine M --profile P

For a slice, the phases are reading (the mesh and its weld map), sorting the triangles
bottom-up, and slicing (the mesh, the layer images in flight, the 3D preview).
"""
import re
import subprocess
import sys
import threading
import time


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    proc = subprocess.Popen(sys.argv[1:], stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
    started = time.monotonic()
    events = []

    def read_progress():
        for line in proc.stderr:
            # Progress lines, and the log's notes on reading and sorting the mesh.
            if not line.startswith("20"):
                events.append((time.monotonic() - started, "msg", line.strip()))
            elif re.search(r"Start reading|Arranging triangles\"", line):
                note = re.search(r'"msg":"([^"]*)"', line)
                events.append((time.monotonic() - started, "msg", note.group(1) if note else line.strip()))
    reader = threading.Thread(target=read_progress)
    reader.start()
    last = -100
    while proc.poll() is None:
        try:
            with open("/proc/%d/status" % proc.pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        mb = int(line.split()[1]) // 1024
                        if abs(mb - last) >= 4:
                            events.append((time.monotonic() - started, "rss", mb))
                            last = mb
        except OSError:
            pass
        time.sleep(0.005)
    reader.join()
    peak = 0
    for at, kind, what in sorted(events, key=lambda e: e[0]):
        if kind == "msg":
            if peak:
                print("%7.3f   peak since the last line: %d MB" % (at, peak))
            print("%7.3f %s" % (at, what))
            peak = 0
        else:
            peak = max(peak, what)
    if peak:
        print("          peak since the last line: %d MB" % peak)
    return proc.returncode


if __name__ == "__main__":
    sys.exit(main())
