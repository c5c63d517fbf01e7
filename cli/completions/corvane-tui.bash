# bash completion for corvane-tui                                 -*- shell-script -*-
# Installed as share/bash-completion/completions/corvane-tui; uses bash builtins only.

_corvane_tui() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}

    # The configuration file: any file or folder ("--config=" is split at "=" by bash).
    if [[ $prev == -c || $prev == --config ||
          ($prev == = && COMP_CWORD -gt 1 && ${COMP_WORDS[COMP_CWORD - 2]} == --config) ]]; then
        compopt -o filenames 2>/dev/null
        local IFS=$'\n'
        COMPREPLY=($(compgen -f -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -W "-c --config -h --help -V --version" -- "$cur"))
}
complete -F _corvane_tui corvane-tui
