#!/usr/bin/env fish
# The fish completion of both programs, as fish itself completes a command line (complete -C),
# with these files and none installed elsewhere. What is offered is compared sorted (fish's
# own order differs between versions); for a container fish offers every file, the .qm files
# first, so there the first one counts.
set -g fish_complete_path
source $argv[1]/quillmar-cli.fish; or exit 1
source $argv[1]/quillmar.fish; or exit 1
set -gx LC_ALL C
set -l scratch (mktemp -d)
cd $scratch; or exit 1
touch z.qm notes.txt -- --odd

set -g failures 0
function offered -a line
    complete -C $line | string replace -r '\t.*' ''
end
function expect -a line want
    set -l got (offered $line | sort | string join ' ')
    if test "$got" != "$want"
        echo "'$line': got '$got', want '$want'"
        set failures (math $failures + 1)
    end
end
function expect_first -a line want
    set -l got (offered $line)[1]
    if test "$got" != "$want"
        echo "'$line': first '$got', want '$want'"
        set failures (math $failures + 1)
    end
end

set -l all_options '--force --help --keep-bad --no-clobber --output --password-fd --password-file --quiet --recursive --sync --version'
expect 'quillmar-cli ' 'check decrypt encrypt info'
expect 'quillmar-cli de' 'decrypt'
expect 'quillmar-cli --' $all_options
expect 'quillmar-cli --password-fd 3 en' 'encrypt'
expect_first 'quillmar-cli --password-file notes.txt decrypt ' z.qm
expect 'quillmar-cli decrypt --k' '--keep-bad'
# Fish 4 also offers what holds the typed letters in order (--r: --version); --rec is a prefix only.
expect 'quillmar-cli info --rec' '--recursive'
expect 'quillmar-cli encrypt --k' ''
expect 'quillmar-cli check --pass' '--password-fd --password-file'
expect 'quillmar-cli check --password-fd ' ''
expect 'quillmar-cli decrypt --output=' '--output=--odd --output=notes.txt --output=z.qm'
expect 'quillmar-cli encrypt ' '--odd notes.txt z.qm'
expect 'quillmar-cli encrypt -o ' '--odd notes.txt z.qm'
expect 'quillmar-cli info --' '--help --odd --recursive --version'
expect 'quillmar ' 't'
expect 'quillmar -' '--help --version -h'
expect 'quillmar t ' ''
cd /
rm -rf $scratch
exit $failures
