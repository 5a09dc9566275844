#!/usr/bin/env bash
# Builds the fuzz targets with clang (build-fuzz/) and runs one, or a campaign over several.
#   scripts/fuzz.sh TARGET SECONDS [RUNS] [LIBFUZZER OPTIONS...]
#   scripts/fuzz.sh --all SECONDS [RUNS] [TARGET...]   every target (or those named) in turn,
#                                                       then one line per target: executions,
#                                                       crashes, new inputs (logs in build-fuzz/logs/)
#   scripts/fuzz.sh --list
# TARGET is a fuzz/fuzz_TARGET.cpp (stl, obj, threemf, packed_mesh, zip, plate_package, one per
# print-file reader, and any_format, which feeds every reader of the format registry). The run
# stops after SECONDS or after RUNS executions, whichever comes first. It starts from the kept
# corpus fuzz/corpus/TARGET/ and collects what it finds in build-fuzz/corpus/TARGET/; crashing
# inputs land in build-fuzz/crashes/TARGET/. At the end the inputs that reach code the kept
# corpus does not are minimised into build-fuzz/new/TARGET/:
# copy the small ones worth keeping into fuzz/corpus/TARGET/ (the normal tests replay them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [[ ${1:-} == --list ]]; then
  for f in fuzz/fuzz_*.cpp; do f=${f#fuzz/fuzz_}; echo "${f%.cpp}"; done
  exit 0
fi
if [[ ${1:-} == --all ]]; then
  shift
  if [[ $# -lt 1 || ! $1 =~ ^[0-9]+$ ]]; then
    echo "usage: scripts/fuzz.sh --all SECONDS [RUNS] [TARGET...]" >&2
    exit 2
  fi
  seconds=$1 runs=-1
  shift
  if [[ $# -gt 0 && $1 =~ ^[0-9]+$ ]]; then runs=$1; shift; fi
  targets=("$@")
  ((${#targets[@]})) || mapfile -t targets < <("$0" --list)
  mkdir -p build-fuzz/logs
  summary=() status=0
  for t in "${targets[@]}"; do
    log=build-fuzz/logs/$t.log
    echo "== fuzz $t ($seconds s or $runs runs) ==" >&2
    run=("$t" "$seconds")
    ((runs >= 0)) && run+=("$runs")
    "$0" "${run[@]}" >"$log" 2>&1 || status=1
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    secs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    summary+=("$(printf '%-14s %10s execs %7s/s  %s crashes  %s new inputs' "$t" "${execs:-?}" "${secs:-?}" \
      "$(ls build-fuzz/crashes/"$t" 2>/dev/null | wc -l)" "$(ls build-fuzz/new/"$t" 2>/dev/null | wc -l)")")
  done
  printf '%s\n' "${summary[@]}"
  exit $status
fi
if [[ $# -lt 2 || ! -f fuzz/fuzz_$1.cpp || ! $2 =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh TARGET SECONDS [RUNS] [LIBFUZZER OPTIONS...]  (--list names the targets)" >&2
  exit 2
fi
target=$1 seconds=$2
shift 2
runs=-1
if [[ $# -gt 0 && $1 =~ ^[0-9]+$ ]]; then runs=$1; shift; fi

dir=build-fuzz
if [[ ! -f $dir/build.ninja ]]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTILTWORK_FUZZ=ON -DSTILTWORK_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
fi
cmake --build "$dir" --target "fuzz_$target"

# Absolute paths: the plate package target works in a folder of its own.
work="$root/$dir/corpus/$target" crashes="$root/$dir/crashes/$target" new="$root/$dir/new/$target"
kept="$root/fuzz/corpus/$target"
mkdir -p "$work" "$crashes" "$kept"
# The libraries' own leaks that the test stages ignore, with their reasons, are ignored here too;
# full stacks so that the suppressions can see the library frames.
export ASAN_OPTIONS="fast_unwind_on_malloc=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$root/scripts/sanitizer/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# -print_funcs=0: printing each newly covered function runs the symbolizer, which on a busy
# machine costs more time than the fuzzing itself.
# -rss_limit_mb also caps single allocations: a reader that asks for gigabytes because a header
# says so is a finding. -max_len leaves room for small print files with a few layers.
status=0
"$dir/fuzz/fuzz_$target" -max_total_time="$seconds" -runs="$runs" -rss_limit_mb=2048 \
  -max_len=65536 -timeout=25 -print_final_stats=1 -print_funcs=0 -artifact_prefix="$crashes/" \
  "$@" "$work" "$kept" || status=$?
# What the run found beyond the kept corpus: libFuzzer adds to the folder it merges into only
# the inputs that reach code none of its files reach, so merge into a copy of the kept corpus.
rm -rf "$new" "$new.all" && mkdir -p "$new" && cp -r "$kept" "$new.all"
"$dir/fuzz/fuzz_$target" -merge=1 -rss_limit_mb=2048 -max_len=65536 -timeout=25 \
  "$new.all" "$work" >/dev/null 2>&1 || true
for f in "$new.all"/*; do
  [[ -e $kept/${f##*/} ]] || mv "$f" "$new/"
done
rm -rf "$new.all"
echo "fuzz.sh: $(ls "$new" | wc -l) new inputs in $new, $(ls "$crashes" | wc -l) crashing inputs in $crashes" >&2
exit $status
