#!/usr/bin/env bash
# Runs one end-to-end case (the bundled example, one mismatch, both strands,
# BED output) under valgrind memcheck and prints its verdict. Not a CI gate:
# memcheck is slow. Fails when valgrind reports an error or a leak.
# Usage: bash tests/fault/valgrind.sh   (builds build-valgrind/ with -O1 -g)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
command -v valgrind >/dev/null || { echo "valgrind.sh: apt-get install valgrind" >&2; exit 1; }
build="$root/build-valgrind"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DORTANIK_TESTS=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target ortanik >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
status=0
valgrind --tool=memcheck --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all \
  --track-origins=yes --error-exitcode=99 --log-file=memcheck.log \
  "$build/ortanik" "$root/examples/motifs.fa" "$root/examples/promoters.fa" sites.txt 1 rc bed \
  >stdout.txt || status=$?
"$build/ortanik" "$root/examples/motifs.fa" "$root/examples/promoters.fa" plain.txt 1 rc bed \
  >/dev/null
sed -n '/HEAP SUMMARY/,$p' memcheck.log | sed 's/^==[0-9]*== //'
echo "exit status under memcheck: $status; BED records: $(wc -l <sites.txt)"
cmp -s sites.txt plain.txt || { echo "output differs from a run without valgrind" >&2; exit 1; }
[[ $status -eq 0 ]]
