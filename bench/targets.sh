#!/usr/bin/env bash
# The speed rows for many sites, two builds side by side: each row is one
# hyperfine run holding both builds (and patman where the row names it),
# pinned with taskset, the builds' outputs compared by MD5. Prints markdown.
#
#   bench/targets.sh --new BIN --before BIN --data DIR [options]
#     --genome plain|repeats|both   which genome(s) (default both): plain is
#                  genome_100mb.fa with guides_1000.fa (random guides);
#                  repeats is genome_repeats_100mb.fa with
#                  guides_repeats_1000.fa (designed, a tenth from repeats)
#     --rows LIST  of: tata, canntg, crispr, gaps, threads, floor, rss
#                  (default all)
#     --gaps LIST  --gaps values of the gaps row (default 1,2)
#     --runs N     hyperfine runs per row (default 3)
#     --cores LIST cores for -t 8 rows (default 4-11); one-thread rows run on
#                  the first of them
#     --floor BIN  read_floor of a bench build (for the floor row)
#     --timeout S  a build whose first run of a row takes longer is not timed
#                  in that row (default 240)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
new="" before="" data="" genomes="plain repeats" rows="tata canntg crispr gaps threads floor rss"
gaps="1 2" runs=3 cores="4-11" floor="" timeout=240
while (($#)); do
  case "$1" in
    --new) new=$(readlink -f "$2"); shift 2 ;;
    --before) before=$(readlink -f "$2"); shift 2 ;;
    --data) data=$(readlink -f "$2"); shift 2 ;;
    --genome) [ "$2" = both ] && genomes="plain repeats" || genomes=$2; shift 2 ;;
    --rows) rows=${2//,/ }; shift 2 ;;
    --gaps) gaps=${2//,/ }; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --floor) floor=$(readlink -f "$2"); shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    -h|--help) sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "targets.sh: unknown option '$1'" >&2; exit 2 ;;
  esac
done
[ -n "$new" ] && [ -n "$before" ] && [ -n "$data" ] || { echo "targets.sh: --new, --before and --data are needed" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "targets.sh: hyperfine is needed (apt-get install hyperfine)" >&2; exit 2; }
one=${cores%%[-,]*}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf '>tata\nTATAWAWR\n' >tata.fa
printf '>ebox\nCANNTG\n' >canntg.fa
has() { [[ " $rows " == *" $1 "* ]]; }

# row TITLE CPUS then NAME OUT CMD triples; OUT "-" is not compared. Each
# command is tried once first; one slower than --timeout is left out.
row() {
  local title=$1 cpus=$2
  shift 2
  local args=() names=() outs=()
  while (($#)); do
    local t0 t1
    t0=$(date +%s.%N)
    if ! timeout "$timeout" taskset -c "$cpus" bash -c "$3" >/dev/null 2>err.txt; then
      echo "- $1: left out (over ${timeout} s or failed: $(tail -1 err.txt))"
      shift 3
      continue
    fi
    t1=$(date +%s.%N)
    names+=("$1") outs+=("$2")
    args+=("--command-name=$1" "taskset -c $cpus $3")
    shift 3
  done
  echo
  echo "### $title"
  echo
  echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
  hyperfine -N --runs "$runs" --export-json table.json "${args[@]}" >/dev/null 2>&1 ||
    hyperfine --runs "$runs" --export-json table.json "${args[@]}" >/dev/null 2>&1
  # Wall, user and system seconds: on a loaded machine the wall time of a
  # run that waits for a core or the disk grows, its CPU time much less.
  python3 - table.json <<'PY'
import json, sys
rows = json.load(open(sys.argv[1]))["results"]
best = min(r["mean"] for r in rows)
print("| command | mean s | min s | max s | user s | system s | relative |")
print("|:---|---:|---:|---:|---:|---:|---:|")
for r in rows:
    print("| `%s` | %.3f | %.3f | %.3f | %.3f | %.3f | %.2f |" % (
        r["command"], r["mean"], r["min"], r["max"], r["user"], r["system"], r["mean"] / best))
PY
  local i
  for i in "${!names[@]}"; do
    [ "${outs[$i]}" = - ] && continue
    echo "- ${names[$i]}: $(wc -l <"${outs[$i]}") lines, md5 $(md5sum <"${outs[$i]}" | cut -c1-12)"
  done
}

echo "# Target rows: $(date -u '+%F %H:%M') UTC"
echo
echo "- new: $new"
echo "- before: $before"
echo "- $(nproc) cores, one-thread rows on core $one, -t 8 rows on cores $cores"

for g in $genomes; do
  if [ "$g" = plain ]; then genome=$data/genome_100mb.fa guides=$data/guides_1000.fa
  else genome=$data/genome_repeats_100mb.fa guides=$data/guides_repeats_1000.fa; fi
  cat "$genome" >/dev/null
  echo
  echo "## Genome $(basename "$genome"), guides $(basename "$guides")"
  if has tata; then
    for e in 0 1 2; do
      row "TATAWAWR -d, budget $e, records to a file" "$one" \
        "ortanik new" new.txt "$new -q -t 1 -d tata.fa $genome new.txt $e rc nobed" \
        "ortanik before" before.txt "$before -q -t 1 -d tata.fa $genome before.txt $e rc nobed" \
        "patman -a" - "patman -a -e $e -g 0 -D $genome -P tata.fa -o patman.txt"
    done
  fi
  if has canntg; then
    for e in 0 1; do
      row "CANNTG -d, budget $e, records to a file" "$one" \
        "ortanik new" new.txt "$new -q -t 1 -d canntg.fa $genome new.txt $e rc nobed" \
        "ortanik before" before.txt "$before -q -t 1 -d canntg.fa $genome before.txt $e rc nobed" \
        "patman -a" - "patman -a -e $e -g 0 -D $genome -P canntg.fa -o patman.txt"
    done
  fi
  if has crispr; then
    row "1,000 guides --pam NGG, budget 4, no gaps" "$one" \
      "new" new.txt "$new -q -t 1 --pam NGG $guides $genome new.txt 4 rc nobed" \
      "before" before.txt "$before -q -t 1 --pam NGG $guides $genome before.txt 4 rc nobed"
  fi
  if has gaps; then
    for k in $gaps; do
      row "1,000 guides --pam NGG, budget 4, --gaps $k" "$one" \
        "new" new.txt "$new -q -t 1 --pam NGG -g $k $guides $genome new.txt 4 rc nobed" \
        "before" before.txt "$before -q -t 1 --pam NGG -g $k $guides $genome before.txt 4 rc nobed"
    done
  fi
  if has threads; then
    row "1,000 guides --pam NGG, budget 4, -t 1 and -t 8" "$cores" \
      "new -t 1" new1.txt "$new -q -t 1 --pam NGG $guides $genome new1.txt 4 rc nobed" \
      "new -t 8" new8.txt "$new -q -t 8 --pam NGG $guides $genome new8.txt 4 rc nobed" \
      "before -t 1" before1.txt "$before -q -t 1 --pam NGG $guides $genome before1.txt 4 rc nobed" \
      "before -t 8" before8.txt "$before -q -t 8 --pam NGG $guides $genome before8.txt 4 rc nobed"
    row "9-mers (5ss, u12) budget 1, -t 1 and -t 8, records to a file" "$cores" \
      "new -t 1" new1.txt "$new -q -t 1 $data/motifs.fa $genome new1.txt 1 rc nobed" \
      "new -t 8" new8.txt "$new -q -t 8 $data/motifs.fa $genome new8.txt 1 rc nobed" \
      "before -t 1" before1.txt "$before -q -t 1 $data/motifs.fa $genome before1.txt 1 rc nobed" \
      "before -t 8" before8.txt "$before -q -t 8 $data/motifs.fa $genome before8.txt 1 rc nobed"
  fi
  if has floor; then
    fl=()
    [ -n "$floor" ] && fl=("read floor (memchr)" - "$floor $genome memchr 1")
    for e in 0 1; do
      row "9-mers budget $e, records to /dev/null, against the read floor" "$one" "${fl[@]}" \
        "new" - "$new -q -t 1 $data/motifs.fa $genome /dev/null $e rc nobed" \
        "before" - "$before -q -t 1 $data/motifs.fa $genome /dev/null $e rc nobed"
    done
  fi
  if has rss; then
    echo
    echo "### Peak RSS, TATAWAWR -d budget 2 at -t 8"
    echo
    for b in new before; do
      bin=$new; [ $b = before ] && bin=$before
      taskset -c "$cores" /usr/bin/time -f "%M %e" -o rss.txt "$bin" -q -t 8 -d tata.fa "$genome" rss.out 2 rc nobed
      echo "- $b: $(awk '{printf "%.0f MiB, %.2f s", $1/1024, $2}' rss.txt), md5 $(md5sum <rss.out | cut -c1-12)"
    done
  fi
done
echo
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
