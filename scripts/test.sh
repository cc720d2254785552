#!/usr/bin/env bash
# Runs every test: installs what is missing, then configures, builds and
# tests the 64-bit, 32-bit and sanitizer builds (warnings are errors in all
# of them), then runs each executable scripts/test.d/*.sh stage in name
# order. Exits non-zero when anything failed.
#
#   HX_JOBS      parallel build and test jobs (default: nproc)
#   HX_PRESETS   presets to run (default: "linux64 linux32 asan")
set -uo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

JOBS=${HX_JOBS:-$(nproc)}
PRESETS=${HX_PRESETS:-"linux64 linux32 asan"}
export HX_JOBS=$JOBS
export CTEST_OUTPUT_ON_FAILURE=1

failures=()
summaries=()
passed=0
failed=0
start=$SECONDS

step() {  # step NAME COMMAND...: runs it, remembers a failure
  local name=$1
  shift
  echo "==== $name: $*"
  if ! "$@"; then
    echo "==== $name FAILED"
    failures+=("$name")
    return 1
  fi
}

step setup scripts/setup.sh || { echo "test.sh: setup failed"; exit 1; }

for preset in $PRESETS; do
  began=$SECONDS
  step "$preset configure" cmake --preset "$preset" || { summaries+=("$preset: configure FAILED"); continue; }
  step "$preset build" cmake --build --preset "$preset" -j "$JOBS" || { summaries+=("$preset: build FAILED"); continue; }
  log="build/$preset/ctest.log"
  echo "==== $preset test: ctest --preset $preset -j $JOBS"
  ctest --preset "$preset" -j "$JOBS" 2>&1 | tee "$log"
  if [[ ${PIPESTATUS[0]} -ne 0 ]]; then
    echo "==== $preset test FAILED"
    failures+=("$preset test")
  fi
  summaries+=("$preset ($((SECONDS - began)) s): $(grep -E 'tests passed|No tests were found' "$log" | tail -1)")
  if [[ $(grep -E 'tests failed out of' "$log" | tail -1) =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=$((failed + BASH_REMATCH[1]))
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  else
    failed=$((failed + 1))
  fi
done

# Further stages (fuzzing, cross builds, ...) added by dropping an
# executable script into scripts/test.d.
for stage in scripts/test.d/*.sh; do
  [[ -x "$stage" ]] || continue
  name=$(basename "$stage" .sh)
  began=$SECONDS
  if step "stage $name" "$stage"; then
    summaries+=("stage $name ($((SECONDS - began)) s): passed")
    passed=$((passed + 1))
  else
    summaries+=("stage $name ($((SECONDS - began)) s): FAILED")
    failed=$((failed + 1))
  fi
done

echo
echo "==== summary ($((SECONDS - start)) s)"
for line in "${summaries[@]}"; do echo "  $line"; done
# The closing line counts every CTest entry of every build and every stage.
if [[ ${#failures[@]} -ne 0 ]]; then
  echo "test.sh: FAILED: ${failures[*]}"
  echo "$passed passed, $((failed > 0 ? failed : 1)) failed"
  exit 1
fi
echo "test.sh: all passed"
echo "$passed passed, $failed failed"
