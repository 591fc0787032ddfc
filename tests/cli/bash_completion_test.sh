#!/usr/bin/env bash
# The bash completion of both programs, through bash-completion itself, by the function each
# file registers: commands first, each command's own options, the values options take,
# containers for decrypt, any file for encrypt, only the first argument of quillmar.
set -uo pipefail
export LC_ALL=C
folder=$1
source /usr/share/bash-completion/bash_completion
source "$folder/quillmar-cli"
source "$folder/quillmar"
compopt() { :; }  # only meaningful inside a real completion

cd "$(mktemp -d)" || exit 1
trap 'rm -rf "$PWD"' EXIT
touch a.qm notes.txt -- --odd

failures=0
expect() {
    local line=$1 want=$2
    read -ra COMP_WORDS <<< "$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    local registered
    registered=$(complete -p "${COMP_WORDS[0]}")
    registered=${registered#*-F }
    "${registered%% *}" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    local got
    got=$( ((${#COMPREPLY[@]})) && printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " ")
    if [[ $got != "$want" ]]; then
        echo "'$line': got '$got', want '$want'"
        failures=$((failures + 1))
    fi
}

all_options="--force --help --keep-bad --no-clobber --output= --password-fd= --password-file= --quiet --recursive --sync --version "
expect "quillmar-cli " "check decrypt encrypt info "
expect "quillmar-cli de" "decrypt "
expect "quillmar-cli --" "$all_options"
expect "quillmar-cli --password-fd 3 en" "encrypt "
expect "quillmar-cli --password-file notes.txt decrypt " "a.qm "
expect "quillmar-cli --password-fi notes.txt decrypt " "a.qm "
expect "quillmar-cli encrypt --outp " "--odd a.qm notes.txt "
expect "quillmar-cli decrypt --k" "--keep-bad "
expect "quillmar-cli decrypt --sy" "--sync "
expect "quillmar-cli encrypt --k" ""
expect "quillmar-cli info --r" "--recursive "
expect "quillmar-cli decrypt --no" "--no-clobber "
expect "quillmar-cli check --n" ""
expect "quillmar-cli check --pass" "--password-fd= --password-file= "
expect "quillmar-cli check --password-fd " ""
expect "quillmar-cli check --password-fd=" ""
expect "quillmar-cli decrypt --output=" "--odd a.qm notes.txt "
expect "quillmar-cli decrypt " "a.qm "
expect "quillmar-cli encrypt " "--odd a.qm notes.txt "
expect "quillmar-cli encrypt -o " "--odd a.qm notes.txt "
expect "quillmar-cli encrypt -- --" "--odd "
expect "quillmar-cli info --" "--help --recursive --version "
expect "quillmar " "--help --version -h t "
expect "quillmar -" "--help --version -h "
expect "quillmar t " ""
exit $failures
