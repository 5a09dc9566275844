#!/usr/bin/env bash
# Builds the interface (when its sources exist) and the C++ tree.
#   scripts/build.sh                 the editor, tests and benchmarks into build/
#   scripts/build.sh asan [TARGET..] AddressSanitizer + UndefinedBehaviorSanitizer into build-asan/
#   scripts/build.sh tsan [TARGET..] ThreadSanitizer into build-tsan/
# BUILD_TYPE picks the CMake build type of build/ (Release by default). Sanitizer builds keep
# assertions on and skip the benchmarks; TARGET limits a build to some targets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
variant=${1:-}
[[ $# -gt 0 ]] && shift
case "$variant" in
  "") dir=build; type=${BUILD_TYPE:-Release}; extra=() ;;
  asan) dir=build-asan; type=Debug; extra=(-DSTILTWORK_SANITIZE=address,undefined -DSTILTWORK_BENCH=OFF) ;;
  tsan) dir=build-tsan; type=Debug; extra=(-DSTILTWORK_SANITIZE=thread -DSTILTWORK_BENCH=OFF) ;;
  *) echo "usage: scripts/build.sh [asan|tsan [TARGET...]]" >&2; exit 2 ;;
esac
# Objects compiled in another checkout (a worktree, CI's clean clone) are reused: paths below the
# checkout are hashed relative to it.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
# The embedded interface is the same for every variant; only the C++ tree differs.
"$root/scripts/build-ui.sh"
if [[ ! -f $dir/build.ninja ]]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${extra[@]}" >/dev/null
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$dir" "${targets[@]}"
