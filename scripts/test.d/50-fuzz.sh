#!/usr/bin/env bash
# Fuzz stage of the test command: builds every fuzz/fuzz_*.cpp target with
# clang's fuzzer, address and undefined-behaviour sanitizers, then runs each
# for a bounded time, starting from its seed corpus in fuzz/corpus/<target>/.
# Fails on any crash, leak, time-out, memory blow-up or failed check; the
# input that caused it is kept in build/fuzz/artifacts/.
#
#   HX_FUZZ_SECONDS   run time of each target (default 30)
#   HX_FUZZ_PARALLEL  targets run at once (default: HX_JOBS, at most 4)
#   HX_JOBS           parallel build jobs (default: nproc, at most 8)
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

seconds="${HX_FUZZ_SECONDS:-30}"
jobs="${HX_JOBS:-$(nproc)}"
[ "$jobs" -gt 8 ] && jobs=8
parallel="${HX_FUZZ_PARALLEL:-$jobs}"
[ "$parallel" -gt 4 ] && parallel=4
[ "$parallel" -lt 1 ] && parallel=1

build="$root/build/fuzz"
start=$SECONDS
stamp() { echo "[fuzz $(date +%H:%M:%S) +$((SECONDS - start))s] $*"; }

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is missing (scripts/setup.sh installs it)" >&2
  exit 1
fi

stamp "configure and build"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHX_BUILD_FUZZ=ON -DHX_BUILD_TESTS=OFF -DHX_BUILD_BENCH=OFF >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target fuzz_all -j "$jobs" || exit 1

mapfile -t targets < <(find "$build/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x -printf '%f\n' | sort)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets were built" >&2
  exit 1
fi

artifacts="$build/artifacts"
logs="$build/logs"
mkdir -p "$artifacts" "$logs"

run_one() {
  local target=$1
  local work="$build/corpus/$target"
  local seeds="$root/fuzz/corpus/$target"
  mkdir -p "$work"
  local corpora=("$work")
  [ -d "$seeds" ] && corpora+=("$seeds")
  # New inputs go to the first (scratch) corpus; the seeds stay as committed.
  # -error_exitcode covers crashes and failed checks; leaks, time-outs and
  # out-of-memory end the run with a non-zero status as well.
  ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -malloc_limit_mb=512 -max_len=4096 -error_exitcode=77 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$target-" "${corpora[@]}" >"$logs/$target.log" 2>&1
}

stamp "running ${#targets[@]} targets for ${seconds}s each, $parallel at a time"
declare -A pids=()
failed=()
wait_one() {
  local done_pid
  wait -n -p done_pid
  local status=$?
  local target=${pids[$done_pid]}
  unset "pids[$done_pid]"
  local runs
  runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$logs/$target.log" | grep -Eo '[0-9]+$')
  if [ "$status" -ne 0 ]; then
    stamp "$target FAILED (status $status)"
    grep -E '^==[0-9]+==ERROR|SUMMARY|fuzz check failed|ERROR: libFuzzer|Test unit written' "$logs/$target.log" | head -20
    failed+=("$target")
  else
    stamp "$target passed (${runs:-?} inputs)"
  fi
}
for target in "${targets[@]}"; do
  while [ ${#pids[@]} -ge "$parallel" ]; do wait_one; done
  run_one "$target" &
  pids[$!]=$target
done
while [ ${#pids[@]} -gt 0 ]; do wait_one; done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: FAILED: ${failed[*]} (logs in $logs, inputs in $artifacts)"
  exit 1
fi
stamp "all ${#targets[@]} targets passed"
