#!/usr/bin/env bash
# Builds ortanik and the bench programs (Release, -DORTANIK_BENCH=ON), makes
# the benchmark data if it is missing, runs everything side by side and writes
# bench/results/<date>-<host>.md (the same table is printed).
#
#   bench/run.sh [options]
#     --runs N              timed runs per row, median reported (default 3)
#     --budgets LIST        mismatch budgets (default 0,1,2)
#     --workloads LIST      promoters,genome (default both)
#     --peers LIST          seqkit,patman,fuzznuc,bowtie (default all; "" for none)
#     --pervariant MODE     all | once | skip: the per-variant search at every
#                           run, at one run per row, or not at all (default all;
#                           at budget 2 on the genome it takes minutes per run)
#     --timeout S           a peer run longer than S seconds is stopped and that
#                           peer is not run again in that row (default 300)
#     --scale-budgets LIST  budgets of the 25/50/100 Mb scaling rows (default 2)
#     --no-expand           skip the expansion micro benchmark
#     --guides LIST         guide rows FILE:BUDGET on the genome (default: one
#                           20-base guide at 3, 4, 5; 50 and 312 23-base guides
#                           at 3); "" for none
#     --genome plain|repeats
#                           the genome workload and the guide rows on the bench
#                           genome (default) or on the one with human-like
#                           repeats (bench/repeat_genome.py; made when missing)
#     --before BIN          an ortanik binary of another commit, timed beside
#                           this one in every row (before/after figures)
#     --before-label TEXT   its name in the report (e.g. the commit)
#     --report PATH         where to write the report
#     --build DIR           build directory (default build-bench)
#     --jobs N              build parallelism (default 4)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build="$root/build-bench"
jobs=4
report=""
repeats=0
pass=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --report) report=$2; shift 2 ;;
    --no-expand) pass+=("$1"); shift ;;
    --genome)
      case "$2" in
        plain) ;;
        repeats) pass+=(--genome genome_repeats_100mb.fa); repeats=1 ;;
        *) echo "run.sh: --genome is plain or repeats" >&2; exit 2 ;;
      esac
      shift 2 ;;
    --runs|--budgets|--workloads|--peers|--pervariant|--timeout|--scale-budgets|--guides|--before|--before-label)
      pass+=("$1" "$2"); shift 2 ;;
    -h|--help) sed -n '2,30p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option '$1' (see --help)" >&2; exit 2 ;;
  esac
done

for tool in cmake python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run.sh: '$tool' is needed (apt-get install cmake python3 time)" >&2; exit 2; }
done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORTANIK_BENCH=ON -DORTANIK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target ortanik pervariant_search read_floor expand_bench >/dev/null

data="$here/data"
version=$(sed -n 's/^VERSION = "\(.*\)".*/\1/p' "$here/generate.py")
if [ "$(cat "$data/VERSION" 2>/dev/null)" != "$version" ]; then
  echo "run.sh: generating the benchmark data in $data" >&2
  python3 "$here/generate.py" --out "$data"
elif [ ! -f "$data/guides_312.fa" ]; then
  python3 "$here/generate.py" --out "$data" --guides-only
fi

repeats_version=$(sed -n 's/^VERSION = "\(.*\)".*/\1/p' "$here/repeat_genome.py")
if [ "$repeats" = 1 ] && [ "$(cat "$data/REPEATS_VERSION" 2>/dev/null)" != "$repeats_version" ]; then
  echo "run.sh: generating the repeat genome in $data" >&2
  python3 "$here/repeat_genome.py" --out "$data"
fi

if [ -z "$report" ]; then
  mkdir -p "$here/results"
  report="$here/results/$(date +%F)-$(hostname -s).md"
fi
exec python3 "$here/harness.py" --build "$build" --data "$data" --report "$report" "${pass[@]}"
