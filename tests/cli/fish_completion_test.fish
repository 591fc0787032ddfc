#!/usr/bin/env fish
# The fish completion of both programs, as fish itself completes a command line (complete -C),
# with these files and none installed elsewhere. fish lists what it offers in its own order:
# for a container, the .qm files first (z.qm before notes.txt).
set -g fish_complete_path
source $argv[1]/quillmar-cli.fish; or exit 1
source $argv[1]/quillmar.fish; or exit 1
set -gx LC_ALL C
set -l scratch (mktemp -d)
cd $scratch; or exit 1
touch z.qm notes.txt -- --odd

set -g failures 0
function expect -a line want
    set -l got (complete -C $line | string replace -r '\t.*' '' | string join ' ')
    if test "$got" != "$want"
        echo "'$line': got '$got', want '$want'"
        set failures (math $failures + 1)
    end
end

set -l all_options '--force --help --keep-bad --output --password-fd --password-file --quiet --sync --version'
expect 'quillmar-cli ' 'check decrypt encrypt info'
expect 'quillmar-cli de' 'decrypt'
expect 'quillmar-cli --' $all_options
expect 'quillmar-cli --password-fd 3 en' 'encrypt'
expect 'quillmar-cli --password-file notes.txt decrypt ' 'z.qm notes.txt --odd'
expect 'quillmar-cli decrypt --k' '--keep-bad'
expect 'quillmar-cli encrypt --k' ''
expect 'quillmar-cli check --pass' '--password-fd --password-file'
expect 'quillmar-cli check --password-fd ' ''
expect 'quillmar-cli decrypt --output=' '--output=notes.txt --output=z.qm --output=--odd'
expect 'quillmar-cli encrypt ' 'notes.txt z.qm --odd'
expect 'quillmar-cli encrypt -o ' 'notes.txt z.qm --odd'
expect 'quillmar-cli info --' '--help --odd --version'
expect 'quillmar ' 't'
expect 'quillmar -' '-h --help --version'
expect 'quillmar t ' ''
cd /
rm -rf $scratch
exit $failures
