#!/usr/bin/env bash
# Formats the C++ sources of the tree with the checkout's .clang-format.
#   scripts/format.sh          rewrites every tracked .cpp/.hpp under src, tests, bench, tools, fuzz
#   scripts/format.sh --check  changes nothing; lists the files that deviate and fails when any does
# The test run calls the check (ctest label "style"), so a change that is not formatted fails
# there rather than in review.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
format=${CLANG_FORMAT:-clang-format}
mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' \
  'bench/*.hpp' 'tools/*.cpp' 'tools/*.hpp' 'fuzz/*.cpp' 'fuzz/*.hpp')
if [[ ${1:-} == --check ]]; then
  # One file per call, side by side: each call names its file when it deviates.
  export format
  mapfile -t bad < <(printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 1 sh -c \
    '[ ! -f "$1" ] || "$format" --dry-run -Werror "$1" >/dev/null 2>&1 || echo "$1"' check)
  if ((${#bad[@]})); then
    printf 'not formatted (run scripts/format.sh): %s\n' "${bad[@]}" >&2
    exit 1
  fi
  echo "${#files[@]} files formatted"
else
  printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 16 "$format" -i
fi
