#!/usr/bin/env bash
# The bash completion: options only before the first argument, then files,
# budget, rc|norc and bed|nobed in turn.
#   completion_test.sh completion/ortanik.bash
set -u
source "$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" && touch motifs.fa seqs.fa
status=0

# expect "WORDS ON THE LINE" "EXPECTED REPLIES": the last word is the one completed.
expect() {
  read -ra COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _ortanik
  local got="${COMPREPLY[*]}"
  if [[ $got != "$2" ]]; then
    echo "FAIL: '$1' completes to '$got', expected '$2'"
    status=1
  fi
}

expect "ortanik --q" "--quiet"
expect "ortanik --" "--ignore-case --quiet --threads --plain-ids --summary --report --regions --table --cut --degenerate --pam --pam5 --seed --gaps --all-windows --mismatches --dna-bulges --rna-bulges --help --version --"
expect "ortanik --su" "--summary"
expect "ortanik --rep" "--report"
expect "ortanik --reg" "--regions"
expect "ortanik --report mo" "motifs.fa"
expect "ortanik --summary mo" "motifs.fa"
expect "ortanik --summary sum.tsv -q --pl" "--plain-ids"
expect "ortanik --summary sum.tsv motifs.fa seqs.fa out.txt " "0 1 2 3"
expect "ortanik --pl" "--plain-ids"
expect "ortanik --plain-ids mo" "motifs.fa"
expect "ortanik --plain-ids -q motifs.fa seqs.fa out.txt 1 rc " "bed nobed"
expect "ortanik -q --ig" "--ignore-case"
expect "ortanik -t " "0 1 2 4 8 $(nproc)"
expect "ortanik -t 4 --v" "--version"
expect "ortanik mo" "motifs.fa"
expect "ortanik -q -- se" "seqs.fa"
expect "ortanik motifs.fa --q" ""
expect "ortanik --pa" "--pam --pam5"
expect "ortanik -d --de" "--degenerate"
expect "ortanik --pam " "NGG NAG NRG NGG,NAG NNGRRT"
expect "ortanik --table t.tsv --cut " "3 18"
expect "ortanik --pam5 T" "TTTV TTTN"
expect "ortanik --pam NGG --seed " "10:0 10:1 12:1"
expect "ortanik --pam NGG --seed 10:1 mo" "motifs.fa"
expect "ortanik --pam5 TTTV motifs.fa seqs.fa out.txt " "0 1 2 3"
expect "ortanik motifs.fa seqs.fa out.txt " "0 1 2 3"
expect "ortanik --ga" "--gaps"
expect "ortanik -g " "1 2 3"
expect "ortanik --pam NGG --gaps " "1 2 3"
expect "ortanik -g 1 mo" "motifs.fa"
expect "ortanik --gaps 2 -q motifs.fa seqs.fa out.txt " "0 1 2 3"
expect "ortanik -g 1 motifs.fa seqs.fa out.txt 2 " "rc norc"
expect "ortanik -i motifs.fa seqs.fa - -1 " "rc norc"
expect "ortanik motifs.fa seqs.fa out.txt 1 rc no" "nobed"
expect "ortanik - seqs.fa out.txt 1 norc " "bed nobed"
expect "ortanik motifs.fa seqs.fa out.txt 1 rc bed " ""
exit $status
