#!/usr/bin/env bash
# Side by side: 12 copies of a model packed by pack_model and arranged by PrusaSlicer (Debian's
# prusa-slicer, run as a black box). Prints each program's box around all copies and its time
# (wall, and processor time, which load on the machine does not inflate) for the whole process.
#   bench/pack_model/run_peer.sh [MODEL] [SCALE] [COPIES] [STEPS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# The peer and the timer are benchmark-only packages; CI never installs them.
"$root/scripts/setup.sh" "$root/bench/packages.txt"
model=${1:-/usr/share/opencascade/data/stl/bearing.stl}
scale=${2:-0.3}
copies=${3:-12}
shift $(( $# < 3 ? $# : 3 ))
steps=("$@")
[[ ${#steps[@]} -gt 0 ]] || steps=(2000000 200000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
box() {
  python3 - "$1" <<'PY'
import re, struct, sys
b = open(sys.argv[1], 'rb').read()
if b[:5] == b'solid' and b'facet' in b[:300]:
    vs = [tuple(map(float, m.groups())) for m in re.finditer(rb'vertex\s+(\S+)\s+(\S+)\s+(\S+)', b)]
else:
    n = struct.unpack('<I', b[80:84])[0]
    vs = [struct.unpack('<3f', b[84 + i * 50 + 12 + 12 * k:84 + i * 50 + 24 + 12 * k]) for i in range(n) for k in range(3)]
xs = [v[0] for v in vs]; ys = [v[1] for v in vs]
print('box %.2f x %.2f mm area %.1f mm2' % (max(xs) - min(xs), max(ys) - min(ys), (max(xs) - min(xs)) * (max(ys) - min(ys))))
PY
}
timed() { /usr/bin/time -f "%e s wall, %U s user + %S s system, %M KB" "$@" 2>&1 >/dev/null | grep -v '\[trace\]\|\[info\]' | tail -1; }
# The peer scales in a step of its own, so its arrange sees the scaled model.
prusa-slicer --export-stl --scale "$scale" --output "$work/scaled.stl" "$model" >/dev/null 2>&1
echo "prusa-slicer --duplicate $copies (arrange on): $(timed prusa-slicer --export-stl --duplicate "$copies" --output "$work/peer.stl" "$work/scaled.stl")"
echo "  $(box "$work/peer.stl")"
for n in "${steps[@]}"; do
  echo "pack_model $copies copies, $n steps: $(timed "$root/build/bench/pack_model/pack_model" "$model" "$copies" --scale "$scale" --steps "$n" --stl "$work/ours.stl")"
  echo "  $(box "$work/ours.stl")"
done
