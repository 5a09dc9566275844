#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tests.
#   ./test.sh [CTEST ARGS]        the normal build: every test (quick when nothing changed)
#   ./test.sh asan [CTEST ARGS]   unit, API and fuzz-corpus tests built with AddressSanitizer and
#                                 UndefinedBehaviorSanitizer (build-asan/)
#   ./test.sh tsan [CTEST ARGS]   render engine, slice job, task and object store tests built
#                                 with ThreadSanitizer (build-tsan/)
#   ./test.sh all                 all three stages in turn, each one timed
# A sanitizer stage fails when any process it started (tests, the editor they launch, the
# stand-in printer host) wrote a sanitizer report; the reports are printed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
stage=normal
case "${1:-}" in asan|tsan|all) stage=$1; shift ;; esac

# The tests that ThreadSanitizer watches: the subsystems whose objects are shared between
# threads (task list in core, object store, render engine and slice jobs in slicer).
tsan_labels='^(core|objects|slicer)$'
tsan_targets=(test_core test_objects test_slicer)

run_stage() {
  local stage=$1; shift
  case "$stage" in
    normal)
      "$root/scripts/build.sh"
      (cd "$root/build" && ctest --output-on-failure -j "$(nproc)" "$@")
      ;;
    asan|tsan)
      local dir="$root/build-$stage" reports
      if [[ $stage == asan ]]; then
        "$root/scripts/build.sh" asan
        set -- -LE '^ui$' "$@"
      else
        "$root/scripts/build.sh" tsan "${tsan_targets[@]}"
        set -- -L "$tsan_labels" "$@"
      fi
      reports=$(mktemp -d "${TMPDIR:-/tmp}/stiltwork-$stage-reports.XXXXXX")
      # Every report goes to a file named after the process, so reports of processes the tests
      # start (whose output the tests do not show) fail the stage too.
      # The slow unwinder follows allocations made inside system libraries (zlib, libzip,
      # lib3mf) back to the code of ours that called them; the fast one stops at their frames.
      export ASAN_OPTIONS="log_path=$reports/asan:fast_unwind_on_malloc=0:detect_leaks=1:strict_init_order=1:detect_stack_use_after_return=1"
      export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1"
      export TSAN_OPTIONS="log_path=$reports/tsan:halt_on_error=0:second_deadlock_stack=1"
      # print_suppressions=0: a list of the suppressions used is not a report.
      export LSAN_OPTIONS="suppressions=$root/scripts/sanitizer/lsan.supp:print_suppressions=0"
      local status=0
      (cd "$dir" && ctest --output-on-failure -j "$(nproc)" "$@") || status=$?
      if compgen -G "$reports/*" >/dev/null; then
        echo "== $stage: sanitizer reports ==" >&2
        for f in "$reports"/*; do echo "-- $f" >&2; cat "$f" >&2; done
        status=1
      fi
      rm -rf "$reports"
      return $status
      ;;
  esac
}

"$root/scripts/setup.sh"
if [[ $stage != all ]]; then
  run_stage "$stage" "$@"
  exit
fi
summary=() status=0
for s in normal asan tsan; do
  start=$SECONDS
  echo "== stage $s ==" >&2
  if run_stage "$s" "$@"; then result=passed; else result=FAILED; status=1; fi
  summary+=("$(printf '%-7s %-7s %4d s' "$s" "$result" $((SECONDS - start)))")
done
printf '== stages ==\n' >&2
printf '%s\n' "${summary[@]}" >&2
exit $status
