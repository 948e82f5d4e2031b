#!/usr/bin/env bash
# One huge record, checked offline (not a CI test: it writes ~12 GB and runs
# for a minute or two). Builds ortanik and bench/huge_record (Release), then:
#   - memory and time: one-record files of 0.5, 1, 2 and 2.3 GB (bases), each
#     searched for bench/data/motifs.fa at budget 0 with rc under
#     /usr/bin/time -v; prints wall time, peak RSS and the sites found, and
#     the time per GB, which stays flat when run time grows linearly;
#   - offsets: a record of 4.5 GB (over 4 GiB) searched without and with
#     bed; every site planted past 2^31 and 2^32 must be in the tabular output
#     at its offset and in the BED output at 1000 + offset.
# With --baseline BIN, an earlier build runs each size too, on the same file,
# in the rows marked "baseline". The files go to DIR (default
# /tmp/ortanik-huge) and are deleted at the end.
#
#   bench/huge_record.sh [--dir DIR] [--build DIR] [--baseline BIN] [--sizes "0.5 1 2 2.3"] [--big 4.5]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build="$root/build-bench"
dir=/tmp/ortanik-huge
sizes="0.5 1 2 2.3"
big=4.5
baseline=""
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --big) big=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "huge_record.sh: unknown option '$1' (see --help)" >&2; exit 2 ;;
  esac
done

mkdir -p "$dir"
# The largest file and its outputs at once, with room to spare.
need_kb=$(awk -v g="$big" 'BEGIN { printf "%.0f", (g * 1.02 + 1) * 1e6 * 1.3 }')
avail_kb=$(df -Pk "$dir" | awk 'NR == 2 { print $4 }')
if [ "$avail_kb" -lt "$need_kb" ]; then
  echo "huge_record.sh: $dir has $((avail_kb / 1024)) MiB free, $((need_kb / 1024)) MiB needed" >&2
  exit 2
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORTANIK_BENCH=ON -DORTANIK_TESTS=OFF >/dev/null
cmake --build "$build" -j 4 --target ortanik huge_record >/dev/null
ortanik="$build/ortanik"
motifs="$here/data/motifs.fa"
[ -f "$motifs" ] || { printf '>5ss\nCAGGTAAGT\n>u12\nGTATCCTTT\n' >"$dir/motifs.fa"; motifs="$dir/motifs.fa"; }
trap 'rm -f "$dir"/huge.fa "$dir"/huge.out* "$dir"/plants.txt "$dir"/time.txt "$dir"/stdout.txt' EXIT

bases_of() { awk -v g="$1" 'BEGIN { printf "%.0f", g * 1e9 }'; }

# Runs the search (the binary $2, default ours) under /usr/bin/time -v;
# sets secs, rss_kb and sites.
timed_run() {
  sync
  /usr/bin/time -v "${2:-$ortanik}" "$motifs" "$dir/huge.fa" "$dir/huge.out" 0 rc "$1" \
    >"$dir/stdout.txt" 2>"$dir/time.txt"
  secs=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0;
                      for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$dir/time.txt")
  rss_kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$dir/time.txt")
  sites=$(wc -l <"$dir/huge.out")
}

printf '%-8s %14s %9s %10s %12s %9s\n' GB bases seconds s_per_GB peak_RSS_MiB sites
for g in $sizes; do
  n=$(bases_of "$g")
  "$build/bench/huge_record" "$dir/huge.fa" "$n" >/dev/null
  timed_run nobed
  printf '%-8s %14s %9.2f %10.2f %12.1f %9s\n' "$g" "$n" "$secs" \
    "$(awk -v s="$secs" -v g="$g" 'BEGIN { print s / g }')" "$(awk -v k="$rss_kb" 'BEGIN { print k / 1024 }')" "$sites"
  if [ -n "$baseline" ]; then
    mine=$(md5sum <"$dir/huge.out")
    timed_run nobed "$baseline"
    same=$([ "$(md5sum <"$dir/huge.out")" = "$mine" ] && echo "same output" || echo "OUTPUT DIFFERS")
    printf '%-8s %14s %9.2f %10.2f %12.1f %9s  baseline, %s\n' "$g" "$n" "$secs" \
      "$(awk -v s="$secs" -v g="$g" 'BEGIN { print s / g }')" "$(awk -v k="$rss_kb" 'BEGIN { print k / 1024 }')" "$sites" "$same"
  fi
  rm -f "$dir/huge.fa" "$dir"/huge.out*
done

[ "$big" = 0 ] && exit 0  # --big 0: no offset check
n=$(bases_of "$big")
"$build/bench/huge_record" "$dir/huge.fa" "$n" >"$dir/plants.txt"
# The BED step replaces the tabular records: a tabular run first, kept aside.
for kind in nobed bed; do
  timed_run "$kind"
  printf '%-8s %14s %9.2f %10.2f %12.1f %9s  (%s)\n' "$big" "$n" "$secs" \
    "$(awk -v s="$secs" -v g="$big" 'BEGIN { print s / g }')" "$(awk -v k="$rss_kb" 'BEGIN { print k / 1024 }')" "$sites" "$kind"
  [ "$kind" = bed ] || mv "$dir/huge.out" "$dir/huge.out.tab"
done
id="hg18_chrH_1000_$((1000 + n))_+"
failed=0
while IFS=$'\t' read -r offset text; do
  if [ "$text" = CAGGTAAGT ]; then entry="5ss,CAGGTAAGT"; strand="+"; sense=sense
  else entry="5ss,CAGGTAAGT,rc"; strand="-"; sense=antisense; fi
  tab="$id	$offset	$entry	$text"
  bed="chrH	$((1000 + offset))	$((1000 + offset + 9))	$text	$( [ $sense = sense ] && echo 1 || echo 2 )	$strand	$sense	$entry	$id	$offset"
  if grep -qxF "$tab" "$dir/huge.out.tab"; then t=ok; else t=MISSING; failed=1; fi
  if grep -qxF "$bed" "$dir/huge.out"; then b=ok; else b=MISSING; failed=1; fi
  echo "planted $text at $offset: tabular $t, BED start $((1000 + offset)) $b"
done <"$dir/plants.txt"
[ "$(wc -l <"$dir/plants.txt")" -ge 4 ] || { echo "huge_record.sh: fewer than 4 sites planted" >&2; failed=1; }
if [ "$failed" = 0 ]; then echo "offsets beyond 2^32: all planted sites found"; else echo "offsets beyond 2^32: FAILED"; fi
exit "$failed"
