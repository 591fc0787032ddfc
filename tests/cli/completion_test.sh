#!/usr/bin/env bash
# The bash completion of quillmar-cli, through bash-completion itself: commands first, each
# command's own options, containers for decrypt, any file for encrypt.
set -uo pipefail
completion=$1
source /usr/share/bash-completion/bash_completion
source "$completion"
compopt() { :; }  # only meaningful inside a real completion

cd "$(mktemp -d)" || exit 1
trap 'rm -rf "$PWD"' EXIT
touch a.qm notes.txt

failures=0
expect() {
    local line=$1 want=$2
    read -ra COMP_WORDS <<< "$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _quillmar_cli quillmar-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    local got
    got=$( ((${#COMPREPLY[@]})) && printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " ")
    if [[ $got != "$want" ]]; then
        echo "'$line': got '$got', want '$want'"
        failures=$((failures + 1))
    fi
}

expect "quillmar-cli " "check decrypt encrypt info "
expect "quillmar-cli de" "decrypt "
expect "quillmar-cli decrypt --k" "--keep-bad "
expect "quillmar-cli decrypt --sy" "--sync "
expect "quillmar-cli encrypt --k" ""
expect "quillmar-cli check --pass" "--password-fd= --password-file= "
expect "quillmar-cli decrypt " "a.qm "
expect "quillmar-cli encrypt " "a.qm notes.txt "
expect "quillmar-cli encrypt -o " "a.qm notes.txt "
expect "quillmar-cli info --f" ""
expect "quillmar-cli info --r" "--recursive "
expect "quillmar-cli decrypt --n" "--no-clobber "
expect "quillmar-cli check --n" ""
mkdir folder
expect "quillmar-cli encrypt -r notes.txt -o " "folder "
expect "quillmar-cli encrypt -qr folder -o " "folder "
exit $failures
