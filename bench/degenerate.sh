#!/usr/bin/env bash
# The degenerate-motif rows, with the built binary: 1,000 random 20-base
# guides (bench/code_guides.py, fixed seed) with --pam NGG at budgets 3 and 4
# on both strands, at -t 1 and -t 8, beside the same runs without a PAM (with
# -d and without it); TATAWAWR at budgets 0-2 beside patman -a and seqkit
# locate -d where they accept the same search. Prints hyperfine's tables and
# the site counts.
# Usage: bench/degenerate.sh BUILD_DIR GENOME.fa [RUNS]
set -euo pipefail
build="$(cd "$1" && pwd)"
genome="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
runs="${3:-3}"
here="$(cd "$(dirname "$0")" && pwd)"
bin="$build/ortanik"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 "$here/code_guides.py" 1000 20 guides.fa
printf '>tata\nTATAWAWR\n' >tata.fa
echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)"

row() {  # title, runs, then name/command pairs
  local title="$1" n="$2"
  shift 2
  echo
  echo "### $title"
  local args=()
  while (($#)); do
    args+=("--command-name=$1" "$2")
    shift 2
  done
  hyperfine --runs "$n" --export-markdown table.md "${args[@]}" >/dev/null 2>&1
  cat table.md
}

for e in 3 4; do
  row "1,000 guides, budget $e, both strands, with --pam NGG" "$runs" \
    "-t 1 --pam NGG" "$bin -q -t 1 --pam NGG guides.fa $genome pam1.txt $e rc nobed" \
    "-t 8 --pam NGG" "$bin -q -t 8 --pam NGG guides.fa $genome pam8.txt $e rc nobed"
  cmp pam1.txt pam8.txt
  echo "sites with NGG: $(wc -l <pam1.txt)"
  row "1,000 guides, budget $e, both strands, without a PAM" 1 \
    "-t 1 -d" "$bin -q -t 1 -d guides.fa $genome d1.txt $e rc nobed" \
    "-t 8 -d" "$bin -q -t 8 -d guides.fa $genome d8.txt $e rc nobed" \
    "-t 1 (no -d)" "$bin -q -t 1 guides.fa $genome p1.txt $e rc nobed" \
    "-t 8 (no -d)" "$bin -q -t 8 guides.fa $genome p8.txt $e rc nobed"
  cmp d1.txt d8.txt && cmp d1.txt p1.txt && cmp p1.txt p8.txt
  echo "sites without a PAM: $(wc -l <d1.txt) (-d and without it: the same bytes)"
done

for e in 0 1 2; do
  cmds=("ortanik -d -t 1" "$bin -q -t 1 -d tata.fa $genome tata.txt $e rc nobed"
        "patman -a -e $e" "patman -a -e $e -g 0 -D $genome -P tata.fa -o patman.txt")
  if ((e == 0)); then
    cmds+=("seqkit locate -d -j 1" "seqkit locate -d -j 1 -p TATAWAWR $genome -o seqkit.txt")
  fi
  row "TATAWAWR, budget $e, both strands" "$runs" "${cmds[@]}"
  # patman repeats a hit now and then: sites are counted once per start and strand.
  echo "sites: ortanik $(wc -l <tata.txt), patman $(awk -F'\t' '{print $1, $3, $5}' patman.txt | sort -u | wc -l)" \
    "$( ((e == 0)) && echo ", seqkit $(($(wc -l <seqkit.txt) - 1))")"
done
echo
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
