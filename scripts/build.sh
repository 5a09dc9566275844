#!/usr/bin/env bash
# Builds the interface (when its sources exist) and the C++ tree into build/.
# BUILD_TYPE picks the CMake build type (Release by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/build-ui.sh"
if [[ ! -f build/build.ninja ]]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" >/dev/null
fi
cmake --build build
