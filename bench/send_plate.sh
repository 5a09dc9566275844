#!/bin/sh
# Sends a sliced plate (the bearing at 1.5 times its size on an EPAX X156, 0.02 mm layers: about
# 52 MB of layers, a 37.5 MB package) to the stand-in printer host over a loopback link held to
# RATE (150mbit by default) in a network namespace of its own, and posts the same package file
# in 64 KiB pieces beside it. Needs root (or an unprivileged user namespace) for the namespace.
#
#   sudo bench/send_plate.sh [RATE]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
rate=${1:-150mbit}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/build/stiltwork" slice /usr/share/opencascade/data/stl/bearing.stl -o "$work/plate" \
    --printer x156 --layer-height 0.02 --scale 1.5 >/dev/null 2>&1
unshare -n sh -c "
  ip link set lo up
  tc qdisc add dev lo root tbf rate $rate burst 256kb latency 50ms
  '$here/build/standin_host' --port 0 --store '$work/store' > '$work/host.out' 2>&1 &
  sleep 0.5
  port=\$(sed -n 's/listening 127.0.0.1:\([0-9]*\).*/\1/p' '$work/host.out')
  STILTWORK_SEND_PLATE='$work/plate' STILTWORK_SEND_HOST=127.0.0.1:\$port '$here/build/bench/bench_send' 2>/dev/null
  kill \$!
"
