#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang (ASan + UBSan + coverage) in
# build-fuzz/ and runs each for FUZZ_SECONDS (default 30) on a working copy of
# its committed corpus, at most JOBS harnesses at a time. Fails when any
# harness crashes, leaks, trips a sanitizer or breaks a property; the input
# that did it is left in build-fuzz/crashes/<harness>-crash-*. Commit such an
# input under tests/fuzz/corpus/<harness>/ (a regression test from then on).
# Usage: FUZZ_SECONDS=600 bash tests/fuzz/run.sh [harness...]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${FUZZ_SECONDS:-30}"
jobs="${JOBS:-$(nproc)}"
build="$root/build-fuzz"
cxx="$(command -v clang++-14 || command -v clang++)"
harnesses=("$@")
((${#harnesses[@]})) || harnesses=(fasta bed variants scan stream threads spill decode codes gapped offtarget)

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DORTANIK_SANITIZE=ON -DORTANIK_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs" --target "${harnesses[@]/#/fuzz_}"

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$build/crashes" "$build/logs"

run_one() {
  local h="$1"
  mkdir -p "$build/corpus/$h"
  # New inputs go to the first directory, so the source tree only gets what
  # someone chooses to commit.
  "$build/tests/fuzz/fuzz_$h" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/crashes/$h-" \
    "$build/corpus/$h" "$root/tests/fuzz/corpus/$h" >"$build/logs/$h.log" 2>&1
}

declare -A status
pids=()
names=()
for h in "${harnesses[@]}"; do
  run_one "$h" &
  pids+=($!)
  names+=("$h")
  if ((${#pids[@]} >= jobs)); then
    wait "${pids[0]}" && status[${names[0]}]=0 || status[${names[0]}]=$?
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" && status[${names[$i]}]=0 || status[${names[$i]}]=$?
done

failed=0
printf '%-10s %12s %10s  %s\n' harness executions corpus result
for h in "${harnesses[@]}"; do
  log="$build/logs/$h.log"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  units="$(find "$build/corpus/$h" "$root/tests/fuzz/corpus/$h" -type f | wc -l)"
  if [[ ${status[$h]} -eq 0 ]]; then
    result=ok
  else
    result="FAILED (status ${status[$h]}, log $log)"
    failed=1
  fi
  printf '%-10s %12s %10s  %s\n' "$h" "${execs:-?}" "$units" "$result"
done
if ((failed)); then
  for h in "${harnesses[@]}"; do
    [[ ${status[$h]} -eq 0 ]] || { echo "--- $h"; tail -40 "$build/logs/$h.log"; }
  done
  exit 1
fi
