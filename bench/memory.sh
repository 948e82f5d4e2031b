#!/usr/bin/env bash
# Peak memory of a record with very many sites: one record of SIZE random
# bases (fixed seed), a 9-mer at budget 9 with rc (every window is a site of
# both strands: 2 sites a base), at -t 1 and -t 8, each build under
# /usr/bin/time -v, the output piped to md5sum so that the builds' outputs
# compare without being stored. Prints one row per build, workload and
# thread count. The workloads (--rows, default all):
#   keys     the 9-mer ACGTTGCAT: sites held as 16-byte keys
#   summary  the same with --summary (the counts' MD5 follows the output's)
#   codes    -d, the code motif CAGGTRAGT: labelled sites
#   gaps     -g 1, the 9-mer, on the first GAP_BASES bases (default
#            2,000,000; some 6 sites a base): labelled sites
#
#   bench/memory.sh [--size BASES] [--gap-size GAP_BASES] [--rows a,b] [--dir DIR] BIN [BIN...]
set -euo pipefail
size=10000000
gap_size=2000000
rows=keys,summary,codes,gaps
dir=/tmp/ortanik-memory
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --gap-size) gap_size=$2; shift 2 ;;
    --rows) rows=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "memory.sh: no build given (see --help)" >&2; exit 2; }
mkdir -p "$dir"
record() {  # record BASES: the path of a record of BASES random bases
  local seq="$dir/record_$1.fa"
  if [ ! -s "$seq" ]; then
    python3 - "$1" "$seq" <<'PY'
import random, sys
size, path = int(sys.argv[1]), sys.argv[2]
rng = random.Random(2026)
with open(path, "w") as f:
    f.write(">hg18_chr1_0_%d_+\n" % size)
    for at in range(0, size, 60):
        f.write("".join(rng.choice("ACGT") for _ in range(min(60, size - at))) + "\n")
PY
  fi
  echo "$seq"
}
printf ">m9\nACGTTGCAT\n" > "$dir/m9.fa"
printf ">m9d\nCAGGTRAGT\n" > "$dir/m9d.fa"
printf "%-40s %-8s %3s %12s %10s %s\n" build row t "peak_MiB" "wall_s" md5
for row in ${rows//,/ }; do
  seq=$(record "$size")
  case "$row" in
    keys) opts=(); motifs="$dir/m9.fa" ;;
    summary) opts=(--summary "$dir/summary.txt"); motifs="$dir/m9.fa" ;;
    codes) opts=(-d); motifs="$dir/m9d.fa" ;;
    gaps) opts=(-g 1); motifs="$dir/m9.fa"; seq=$(record "$gap_size") ;;
    *) echo "memory.sh: unknown row '$row'" >&2; exit 2 ;;
  esac
  for bin in "$@"; do
    for t in 1 8; do
      rm -f "$dir/summary.txt"
      sum=$( { /usr/bin/time -v "$bin" -q -t "$t" "${opts[@]}" "$motifs" "$seq" - 9 rc nobed \
               2> "$dir/time.txt" | md5sum | cut -c1-32; } )
      [ -f "$dir/summary.txt" ] && sum="$sum $(md5sum < "$dir/summary.txt" | cut -c1-32)"
      rss=$(awk '/Maximum resident/ { printf "%.0f", $NF / 1024 }' "$dir/time.txt")
      wall=$(awk '/Elapsed/ { n = split($NF, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; print s }' "$dir/time.txt")
      printf "%-40s %-8s %3s %12s %10s %s\n" "$bin" "$row" "$t" "$rss" "$wall" "$sum"
    done
  done
done
