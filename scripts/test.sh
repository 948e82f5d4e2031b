#!/usr/bin/env bash
# Builds ortanik and runs every test: the normal build's unit, end-to-end,
# fuzz-corpus and fault tests, then the same suite in an AddressSanitizer +
# UndefinedBehaviorSanitizer build (build-asan/), then, on CI or when
# FUZZ_SECONDS is set, each libFuzzer harness for FUZZ_SECONDS (default 30).
# Usage: bash scripts/test.sh   (JOBS=N parallelism; SANITIZE=0 skips the
# sanitizer build; FUZZ_SECONDS=N runs the fuzzers locally)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"
bash scripts/install-deps.sh test

# Local-time code must not only ever be seen in UTC.
export TZ="${TEST_TZ:-America/New_York}"

# The bench programs are built too (not run), so that they keep compiling.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DORTANIK_TESTS=ON -DORTANIK_WERROR=ON -DORTANIK_BENCH=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

if [[ "${SANITIZE:-1}" != 0 ]]; then
  # -O1 keeps the build and the suite quick; any report ends the process with
  # status 86, which no test expects, so a sanitizer finding fails its test.
  # Warnings are gated by the normal build: with the sanitizers GCC reports
  # false maybe-uninitialized warnings inside the standard library (<regex>).
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DORTANIK_TESTS=ON -DORTANIK_WERROR=OFF -DORTANIK_SANITIZE=ON
  cmake --build build-asan -j "$jobs"
  ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:exitcode=86" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=86" \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"
fi

if [[ "${CI:-}" == true || -n "${FUZZ_SECONDS:-}" ]]; then
  bash tests/fuzz/run.sh
fi
