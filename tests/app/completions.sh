#!/usr/bin/env bash
# The shell completions against the program's own usage line: bash and fish complete every
# option as the first word, every module after --toggle and nothing after a whole command; the
# zsh file parses and names the same options and modules.
#   completions.sh LUMORA_BINARY COMPLETIONS_DIR
set -euo pipefail
lumora=$1
dir=$2
fail() {
    echo "FAIL: $*"
    exit 1
}

usage=$("$lumora" --help | head -n 1)
options=$(grep -oE -- '--[a-z-]+' <<<"$usage" | sort -u)
modules=$(grep -oE -- '--toggle [a-z|]+' <<<"$usage" | cut -d' ' -f2 | tr '|' '\n' | sort -u)
[ "$(wc -l <<<"$options")" -ge 7 ] || fail "no options in the usage line: $usage"
[ "$(wc -l <<<"$modules")" -ge 5 ] || fail "no modules in the usage line: $usage"

# bash: the words the function offers for a command line, sorted.
bash_complete() {
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _lumora
             printf "%s\n" "${COMPREPLY[@]}"' _ "$dir/lumora.bash" "$@" | sed '/^$/d' | sort -u
}
[ "$(bash_complete lumora "")" = "$options" ] ||
    fail "bash offers $(bash_complete lumora "" | xargs) as the first word, not $(xargs <<<"$options")"
[ "$(bash_complete lumora --toggle "")" = "$modules" ] || fail "bash modules: $(bash_complete lumora --toggle "" | xargs)"
[ "$(bash_complete lumora --toggle co)" = "corners" ] || fail "bash does not complete co to corners"
[ -z "$(bash_complete lumora --open "")" ] || fail "bash offers words after --open"

# fish: the same, through its own completion engine (which offers options for a word that
# starts with a dash).
fish_complete() {
    fish -c "source $dir/lumora.fish; complete -C'$1'" | cut -f1 | sort -u
}
[ "$(fish_complete 'lumora -')" = "$options" ] ||
    fail "fish offers $(fish_complete 'lumora -' | xargs) as the first word"
[ "$(fish_complete 'lumora --toggle ')" = "$modules" ] || fail "fish modules: $(fish_complete 'lumora --toggle ' | xargs)"
[ -z "$(fish_complete 'lumora --quit ')$(fish_complete 'lumora --quit -')" ] ||
    fail "fish offers words after --quit"

# zsh: parses, and names exactly these options and modules.
zsh -n "$dir/_lumora" || fail "_lumora does not parse"
[ "$(grep -oE -- '--[a-z-]+' "$dir/_lumora" | sort -u)" = "$options" ] || fail "_lumora's options differ"
for m in $modules; do
    grep -q "$m\\\\:" "$dir/_lumora" || fail "_lumora does not offer the module $m"
done
echo "PASS"
