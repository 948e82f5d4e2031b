#!/usr/bin/env bash
# The streamed scan against an earlier build and against the read floor, in
# one run: the 100 Mb genome and the promoters with bench/data/motifs.fa on
# both strands at budgets 0 to 2, each row timed by hyperfine with the two
# builds side by side (outputs compared byte for byte), then
# `read_floor FILE memchr` (read() + memchr of every line feed) and the
# ratio of each run to that floor. Output files go to a scratch directory.
#
#   bench/stream_compare.sh BASELINE-ORTANIK [--build DIR] [--data DIR] [--runs N] [--budgets "0 1 2"]
# (--data: where bench/run.sh made the benchmark data; default bench/data)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
[ $# -ge 1 ] || { sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
baseline=$1
shift
build="$root/build-bench"
runs=10
budgets="0 1 2"
data="$here/data"
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --data) data=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --budgets) budgets=$2; shift 2 ;;
    *) echo "stream_compare.sh: unknown option '$1'" >&2; exit 2 ;;
  esac
done
command -v hyperfine >/dev/null || { echo "stream_compare.sh: hyperfine is needed" >&2; exit 2; }
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORTANIK_BENCH=ON -DORTANIK_TESTS=OFF >/dev/null
cmake --build "$build" -j 4 --target ortanik read_floor >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mean_of() {  # the mean in seconds of command number $2 in hyperfine's JSON $1
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["mean"])' "$1" "$2"
}

printf '%-10s %6s %12s %12s %9s %12s %10s\n' workload budget baseline_s current_s speedup floor_s x_floor
for workload in genome promoters; do
  file="$data/genome_100mb.fa"
  [ "$workload" = promoters ] && file="$data/promoters.fa"
  floor=$("$build/bench/read_floor" "$file" memchr 7 | sed -n 's/.*median_s=\([0-9.]*\).*/\1/p')
  for b in $budgets; do
    hyperfine -N -w 2 -r "$runs" --export-json "$scratch/h.json" \
      "$baseline $data/motifs.fa $file $scratch/base.txt $b rc nobed" \
      "$build/ortanik $data/motifs.fa $file $scratch/new.txt $b rc nobed" >/dev/null 2>&1
    cmp -s "$scratch/base.txt" "$scratch/new.txt" || { echo "outputs differ: $workload budget $b" >&2; exit 1; }
    old=$(mean_of "$scratch/h.json" 0)
    new=$(mean_of "$scratch/h.json" 1)
    awk -v w="$workload" -v b="$b" -v o="$old" -v n="$new" -v f="$floor" \
      'BEGIN { printf "%-10s %6s %12.4f %12.4f %9.2f %12.4f %10.2f\n", w, b, o, n, o / n, f, n / f }'
  done
done
