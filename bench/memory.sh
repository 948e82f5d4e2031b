#!/usr/bin/env bash
# Peak memory of a record with very many sites: one record of SIZE random
# bases (fixed seed), a 9-mer at budget 9 with rc (every window is a site of
# both strands: 2 sites a base), at -t 1 and -t 8, each build under
# /usr/bin/time -v, the output piped to md5sum so that the builds' outputs
# compare without being stored. Prints one row per build and thread count.
#
#   bench/memory.sh [--size BASES] [--dir DIR] BIN [BIN...]
set -euo pipefail
size=10000000
dir=/tmp/ortanik-memory
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "memory.sh: no build given (see --help)" >&2; exit 2; }
mkdir -p "$dir"
seq="$dir/record_$size.fa"
if [ ! -s "$seq" ]; then
  python3 - "$size" "$seq" <<'PY'
import random, sys
size, path = int(sys.argv[1]), sys.argv[2]
rng = random.Random(2026)
with open(path, "w") as f:
    f.write(">hg18_chr1_0_%d_+\n" % size)
    for at in range(0, size, 60):
        f.write("".join(rng.choice("ACGT") for _ in range(min(60, size - at))) + "\n")
PY
fi
printf ">m9\nACGTTGCAT\n" > "$dir/m9.fa"
printf "%-40s %3s %12s %10s %s\n" build t "peak_MiB" "wall_s" md5
for bin in "$@"; do
  for t in 1 8; do
    sum=$( { /usr/bin/time -v "$bin" -q -t "$t" "$dir/m9.fa" "$seq" - 9 rc nobed \
             2> "$dir/time.txt" | md5sum | cut -c1-32; } )
    rss=$(awk '/Maximum resident/ { printf "%.0f", $NF / 1024 }' "$dir/time.txt")
    wall=$(awk '/Elapsed/ { n = split($NF, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; print s }' "$dir/time.txt")
    printf "%-40s %3s %12s %10s %s\n" "$bin" "$t" "$rss" "$wall" "$sum"
  done
done
