#!/usr/bin/env bash
# Side-by-side whole-process comparison of `stiltwork repair IN OUT` with Debian's admesh
# (`admesh --write-binary-stl=OUT IN`) on head.stl and on a generated 2 000 000-facet torus with
# 1 % of its facets deleted and 1 % flipped. Runs alternate between the two programs; the
# figures are the medians of wall time and of peak resident memory (/usr/bin/time -v).
#
#   bench/repair_vs_admesh.sh [RUNS=5]      (after ./scripts/build.sh; nice it on a shared machine)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
stiltwork="$root/build/stiltwork"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for tool in admesh /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/packages.txt)" >&2; exit 1; }
done
torus="$work/torus.stl"
"$root/build/bench/make_broken_torus" "$torus" 2000000 0.01 0.01

# One run: prints "seconds kilobytes".
measure() {
  /usr/bin/time -v "$@" 2>"$work/time.txt" >/dev/null || { cat "$work/time.txt" >&2; exit 1; }
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = (n == 3) ? t[1]*3600 + t[2]*60 + t[3] : t[1]*60 + t[2] }
              /Maximum resident set size/ { kb = $2 } END { printf "%.3f %d\n", s, kb }' "$work/time.txt"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-10s %-10s %10s %12s\n' model program "time (s)" "peak (MiB)"
for model in /usr/share/opencascade/data/stl/head.stl "$torus"; do
  : >"$work/a" ; : >"$work/s"
  for ((i = 0; i < runs; i++)); do
    measure admesh --write-binary-stl="$work/admesh.stl" "$model" >>"$work/a"
    measure "$stiltwork" repair "$model" "$work/stiltwork.stl" >>"$work/s"
  done
  name=$(basename "$model" .stl)
  at=$(cut -d' ' -f1 "$work/a" | median); am=$(cut -d' ' -f2 "$work/a" | median)
  st=$(cut -d' ' -f1 "$work/s" | median); sm=$(cut -d' ' -f2 "$work/s" | median)
  printf '%-10s %-10s %10.3f %12.1f\n' "$name" admesh "$at" "$(echo "$am / 1024" | bc -l)"
  printf '%-10s %-10s %10.3f %12.1f\n' "$name" stiltwork "$st" "$(echo "$sm / 1024" | bc -l)"
  printf '%-10s %-10s %10.2f %12.2f\n' "$name" "ratio" "$(echo "$st / $at" | bc -l)" "$(echo "$sm / $am" | bc -l)"
done
