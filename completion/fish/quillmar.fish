# fish completion for quillmar.

# Only the first argument counts: t (or T) for the text-only mode, or one of the options.
# bash and zsh keep the same list in their own files.
set -l arguments \
    't:text-only mode, progress as status lines and dots' \
    '-h,--help:show the help and exit' \
    '--version:show the version and exit'

set -l first '__fish_is_nth_token 1'
complete -c quillmar -f
for entry in $arguments
    set -l fields (string split ':' -- $entry)
    set -l names (string split ',' -- $fields[1])
    if test $names[1] = t
        complete -c quillmar -n $first -a t -d $fields[2]
        continue
    end
    set -l flags
    for name in $names
        if string match -q -- '--*' $name
            set -a flags -l (string sub -s 3 -- $name)
        else
            set -a flags -s (string sub -s 2 -- $name)
        end
    end
    complete -c quillmar -n $first $flags -d $fields[2]
end
