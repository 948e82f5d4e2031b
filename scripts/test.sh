#!/usr/bin/env bash
# Builds ortanik and runs every test: the normal build's unit and end-to-end
# tests. Usage: bash scripts/test.sh   (JOBS=N to set the parallelism)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"
bash scripts/install-deps.sh test

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DORTANIK_TESTS=ON -DORTANIK_WERROR=ON
cmake --build build -j "$jobs"
# Local-time code must not only ever be seen in UTC.
TZ="${TEST_TZ:-America/New_York}" ctest --test-dir build --output-on-failure -j "$jobs"
