# bash completion for lumora: one command per call, and the module after --toggle.
_lumora() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    if ((COMP_CWORD == 2)) && [[ ${COMP_WORDS[1]} == --toggle ]]; then
        mapfile -t COMPREPLY < <(compgen -W 'parallax cursor icons dim corners' -- "$cur")
    elif ((COMP_CWORD == 1)); then
        mapfile -t COMPREPLY < <(compgen -W '--open --toggle --save-icons --restore-icons
            --quit --version --help' -- "$cur")
    else
        COMPREPLY=()
    fi
}
complete -F _lumora lumora
