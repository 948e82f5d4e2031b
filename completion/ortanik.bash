# bash completion for ortanik
#   ortanik [-i] [-q] [-t N] [--plain-ids] [--summary FILE] [--report FILE] [--regions FILE] [-d] [--pam CODES | --pam5 CODES]
#           [--seed N:K] [-g G] [--all-windows] [--mismatches M] [--dna-bulges B] [--rna-bulges R] [--table FILE] [--cut N] [--] motif.fa seq.fa outfile nmismatch rc|norc bed|nobed
# Options are completed only before the first positional argument, where the
# tool reads them; then files, a budget, rc|norc and bed|nobed in turn.

_ortanik() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}

  # The positional arguments before the current word, and whether the options
  # have ended.
  local i word position=0 options=1
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ((options)); then
      case $word in
        --) options=0; continue ;;
        -t|--threads|--summary|--report|--regions|--table|--cut|--mismatches|--dna-bulges|--rna-bulges|--pam|--pam5|--seed|-g|--gaps) ((i++)); continue ;;
        -) options=0 ;;
        -*) continue ;;
        *) options=0 ;;
      esac
    fi
    ((position++))
  done

  if ((options)); then
    case $prev in
      -t|--threads)
        COMPREPLY=($(compgen -W "0 1 2 4 8 $(nproc 2>/dev/null)" -- "$cur"))
        return
        ;;
      --summary|--report|--regions|--table)
        COMPREPLY=($(compgen -f -- "$cur")); compopt -o filenames 2>/dev/null
        return
        ;;
      --pam)
        COMPREPLY=($(compgen -W "NGG NAG NRG NGG,NAG NNGRRT" -- "$cur"))
        return
        ;;
      --pam5)
        COMPREPLY=($(compgen -W "TTTV TTTN" -- "$cur"))
        return
        ;;
      --seed)
        COMPREPLY=($(compgen -W "10:0 10:1 12:1" -- "$cur"))
        return
        ;;
      -g|--gaps)
        COMPREPLY=($(compgen -W "1 2 3" -- "$cur"))
        return
        ;;
      --cut)
        COMPREPLY=($(compgen -W "3 18" -- "$cur"))
        return
        ;;
      --mismatches|--dna-bulges|--rna-bulges)
        COMPREPLY=($(compgen -W "0 1 2" -- "$cur"))
        return
        ;;
    esac
    if [[ $cur == -* && $cur != - ]]; then
      COMPREPLY=($(compgen -W "-i --ignore-case -q --quiet -t --threads --plain-ids --summary --report --regions --table --cut -d --degenerate --pam --pam5 --seed -g --gaps --all-windows --mismatches --dna-bulges --rna-bulges -h --help --version --" -- "$cur"))
      return
    fi
  fi

  case $position in
    0|1|2) COMPREPLY=($(compgen -f -- "$cur")); compopt -o filenames 2>/dev/null ;;
    3) COMPREPLY=($(compgen -W "0 1 2 3" -- "$cur")) ;;
    4) COMPREPLY=($(compgen -W "rc norc" -- "$cur")) ;;
    5) COMPREPLY=($(compgen -W "bed nobed" -- "$cur")) ;;
    *) COMPREPLY=() ;;
  esac
}
complete -F _ortanik ortanik
