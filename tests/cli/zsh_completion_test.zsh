#!/usr/bin/env zsh
# The zsh completion of both programs, in an interactive zsh on a pseudo-terminal of its own
# (zpty): each line is typed with a Tab, and the matches the completion system is given are
# read back from the screen.
emulate -L zsh
folder=${1:a}
zmodload zsh/zpty || exit 1
export LC_ALL=C TERM=xterm
cd "$(mktemp -d)" || exit 1
trap 'rm -rf "$PWD"' EXIT
touch a.qm notes.txt -- --odd

zpty shell zsh -f -i
zpty -w shell "PS1=; PS2=; fpath=($folder \$fpath); autoload -Uz compinit; compinit -u -D"
# Every match added is printed on a line of its own; measuring calls (-O, -A, -D) pass.
zpty -w shell 'compadd() { if (( $@[(I)-[OAD]] )); then builtin compadd "$@"; return; fi;
  local -a hits; builtin compadd -A hits "$@"; print -rl -- "" ${hits/#/MATCH:}; builtin compadd "$@"; }'
zpty -w shell 'list-end() { print -n "\nLIST-END\n"; }; zle -N list-end; bindkey "^T" list-end'
zpty -w shell 'print SET""UP'
zpty -r -m shell out '*SETUP*' || exit 1

failures=0
expect() {
  local line=$1 want=$2 out got
  zpty -w -n shell "$line"$'\t\C-t'
  zpty -r -m shell out '*LIST-END*' || exit 1
  zpty -w -n shell $'\C-u'
  local -a matches=(${(ou)${(M)${(f)out//$'\r'/}:#MATCH:*}#MATCH:})
  got=${(j: :)matches}
  [[ -n $got ]] && got+=' '
  if [[ $got != $want ]]; then
    print -r -- "'$line': got '$got', want '$want'"
    (( failures++ ))
  fi
}

all_options='--force --help --keep-bad --no-clobber --output --password-fd --password-file --quiet --recursive --sync --version '
expect 'quillmar-cli ' 'check decrypt encrypt info '
expect 'quillmar-cli de' 'decrypt '
expect 'quillmar-cli --' $all_options
expect 'quillmar-cli --password-fd 3 en' 'encrypt '
expect 'quillmar-cli --password-file notes.txt decrypt ' 'a.qm '
expect 'quillmar-cli --password-fi notes.txt decrypt ' 'a.qm '
expect 'quillmar-cli decrypt --k' '--keep-bad '
expect 'quillmar-cli info --r' '--recursive '
expect 'quillmar-cli encrypt --k' ''
expect 'quillmar-cli check --pass' '--password-fd --password-file '
expect 'quillmar-cli check --password-fd ' ''
expect 'quillmar-cli decrypt --output=' '--odd a.qm notes.txt '
expect 'quillmar-cli decrypt ' 'a.qm '
expect 'quillmar-cli encrypt ' '--odd a.qm notes.txt '
expect 'quillmar-cli encrypt -o ' '--odd a.qm notes.txt '
expect 'quillmar-cli encrypt -- --' '--odd '
expect 'quillmar-cli info --' '--help --odd --recursive --version '
expect 'quillmar ' '--help --version -h t '
expect 'quillmar -' '--help --version -h '
expect 'quillmar t ' ''
zpty -d shell
exit $failures
