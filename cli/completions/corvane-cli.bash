# bash completion for corvane-cli                                 -*- shell-script -*-
# Installed as share/bash-completion/completions/corvane-cli; uses bash builtins only.

_corvane_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local subcommands="status positions orders accounts probe-history buy sell modify cancel close watch journal fills help"

    # The configuration file: any file or folder ("--config=" is split at "=" by bash).
    if [[ $prev == -c || $prev == --config ||
          ($prev == = && COMP_CWORD -gt 1 && ${COMP_WORDS[COMP_CWORD - 2]} == --config) ]]; then
        compopt -o filenames 2>/dev/null
        local IFS=$'\n'
        COMPREPLY=($(compgen -f -- "$cur"))
        return
    fi

    # The subcommand given so far, skipping the options and the value of -c.
    local i word sub=
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            -c) ((i++)) ;;
            --config) [[ ${COMP_WORDS[i + 1]} == = ]] && ((i++)); ((i++)) ;;
            -*) ;;
            *) sub=$word; break ;;
        esac
    done

    # The values of the order options: the times in force, or nothing to offer (a number, a list).
    if [[ -n $sub ]]; then
        case $prev in
            --tif) COMPREPLY=($(compgen -W "DAY GTC IOC FOK" -- "$cur")); return ;;
            --limit | --stop | --trail | --trail-pct | --take-profit | --stop-loss | --wait | --quantity | --symbols)
                COMPREPLY=()
                return
                ;;
        esac
    fi

    local send="--dry-run -y --yes --json -h --help"
    local options
    case $sub in
        "") options="-c --config -h --help -V --version" ;;
        status | positions | orders | accounts) options="--json -h --help" ;;
        buy | sell)
            options="--limit --stop --trail --trail-pct --tif --take-profit --stop-loss --outside-rth --wait --what-if $send"
            ;;
        modify) options="--limit --stop --quantity $send" ;;
        cancel) options="--all $send" ;;
        close) options="--quantity $send" ;;
        watch) options="--json --symbols -h --help" ;;
        journal) options="--since --json --csv -h --help" ;;
        fills) options="--json --csv -h --help" ;;
        help)
            COMPREPLY=($(compgen -W "status positions orders accounts probe-history buy sell modify cancel close watch journal fills" -- "$cur"))
            return
            ;;
        *) options="-h --help" ;;
    esac
    if [[ $cur == -* || -n $sub ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
        COMPREPLY=($(compgen -W "$subcommands" -- "$cur"))
    fi
}
complete -F _corvane_cli corvane-cli
