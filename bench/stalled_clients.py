#!/usr/bin/env python3
"""Whole-process benchmark of the server's connection handling under clients that stall.

Starts the stiltwork server on a free loopback port and measures, in this order:
  - progress polls on one kept-alive connection: polls per second and the median and slowest
    answer, with nothing else going on;
  - the same while STALLED clients of each of three kinds hold connections open (an upload
    that announces 1 MB and sends 3 bytes of it, a small form that never completes, a head
    that never ends): with a fixed set of connection threads that read whatever arrives, these
    would hold every thread until the read time-out;
  - how long the stalled upload waits before the server answers it (408) and drops it;
  - the answer time of a cross-site multipart post announcing 1 GiB of which only the head is
    sent, then 64 MiB of its body sent anyway, and the growth of the server's peak resident
    memory over the whole run.

    python3 bench/stalled_clients.py --binary build/stiltwork [--stalled 200] [--polls 2000]

Only loopback traffic; the server and its folders are removed at the end.
"""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

API = "/api/editor/v1"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def status_kib(pid, field):
    for line in open("/proc/%d/status" % pid):
        if line.startswith(field):
            return int(line.split()[1])
    return 0


def read_answer(sock, timeout):
    """One answer (head and Content-Length bytes) or what came before the connection ended."""
    sock.settimeout(timeout)
    got = b""
    while True:
        head_end = got.find(b"\r\n\r\n")
        if head_end >= 0:
            length = 0
            for line in got[:head_end].split(b"\r\n"):
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
            if len(got) >= head_end + 4 + length:
                return got
        try:
            piece = sock.recv(65536)
        except socket.timeout:
            return got
        if not piece:
            return got
        got += piece


def polls(port, count):
    """Seconds of each of `count` polls on kept-alive connections (a new one whenever the server
    ends one; its time counts)."""
    times = []
    request = ("GET %s/progress/bench HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % API).encode()
    s = None
    for _ in range(count):
        started = time.perf_counter()
        if s is None:
            s = socket.create_connection(("127.0.0.1", port))
        s.sendall(request)
        answer = read_answer(s, 30)
        times.append(time.perf_counter() - started)
        if not answer.startswith(b"HTTP/1.1 200"):
            sys.exit("a poll was not answered: %r" % answer[:80])
        if b"Connection: close" in answer:
            s.close()
            s = None
    if s is not None:
        s.close()
    return times


def report(name, times):
    total = sum(times)
    print("%-28s %7.0f polls/s, median %.3f ms, slowest %.1f ms" %
          (name, len(times) / total, statistics.median(times) * 1e3, max(times) * 1e3))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--stalled", type=int, default=200, help="stalled clients of each kind")
    parser.add_argument("--polls", type=int, default=2000)
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)

    root = tempfile.mkdtemp(prefix="stiltwork-bench-stalled-")
    work, tmp = os.path.join(root, "work"), os.path.join(root, "tmp")
    os.makedirs(work)
    os.makedirs(tmp)
    port = free_port()
    server = subprocess.Popen([binary, str(port)], cwd=work, env=dict(os.environ, TMPDIR=tmp),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    stalled = []
    try:
        for _ in range(300):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.1)
        peak_before = status_kib(server.pid, "VmHWM:")
        report("polls alone", polls(port, args.polls))

        form = "Content-Type: multipart/form-data; boundary=b\r\n"
        kinds = [
            "POST %s/echo HTTP/1.1\r\nHost: 127.0.0.1\r\n%sContent-Length: 1000000\r\n\r\n--b" % (API, form),
            "POST %s/printer/add HTTP/1.1\r\nHost: 127.0.0.1\r\n%sContent-Length: 300\r\n\r\n--b" % (API, form),
            "GET %s/progress/a HTTP/1.1\r\nHost: 127.0" % API,
        ]
        started = time.monotonic()
        for _ in range(args.stalled):
            for kind in kinds:
                s = socket.create_connection(("127.0.0.1", port))
                s.sendall(kind.encode())
                stalled.append(s)
        time.sleep(0.3)
        report("polls, %d stalled clients" % len(stalled), polls(port, args.polls))
        answer = read_answer(stalled[0], 700)
        print("%-28s %s after %.1f s" % ("stalled upload answered", answer.split(b"\r\n")[0].decode() or "nothing",
                                         time.monotonic() - started))

        s = socket.create_connection(("127.0.0.1", port))
        started = time.perf_counter()
        s.sendall(("POST %s/parse/mesh HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n%s"
                   "Content-Length: 1073741824\r\n\r\n" % (API, form)).encode())
        answer = read_answer(s, 700)
        print("%-28s %s after %.2f ms" % ("cross-site 1 GiB post", answer.split(b"\r\n")[0].decode() or "nothing",
                                          (time.perf_counter() - started) * 1e3))
        sent = 0
        try:
            piece = b"x" * (1 << 20)
            for _ in range(64):
                s.sendall(piece)
                sent += len(piece)
        except OSError:
            pass
        s.close()
        print("%-28s %d MiB before the server closed" % ("body sent after the answer", sent >> 20))
        print("%-28s %d MB" % ("peak resident growth", (status_kib(server.pid, "VmHWM:") - peak_before) >> 10))
    finally:
        for s in stalled:
            s.close()
        server.terminate()
        server.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
