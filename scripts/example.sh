#!/usr/bin/env bash
# Builds ortanik and runs it on the bundled example: both strands, one
# mismatch, BED output. Writes sites.txt in the current directory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh" build
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DORTANIK_TESTS=OFF >/dev/null
cmake --build "$root/build" -j "${JOBS:-$(nproc)}" >/dev/null
"$root/build/ortanik" "$root/examples/motifs.fa" "$root/examples/promoters.fa" sites.txt 1 rc bed
echo "sites.txt: $(wc -l < sites.txt) BED records"
