# fish completion for quillmar-cli.

# The commands, then every option: the commands it is for (* for all; before the command
# every option is offered), its names, its value (- none, file, fd) and what it does.
# bash and zsh keep the same list in their own files.
set -l commands \
    'encrypt:write each FILE as FILE.qm' \
    'decrypt:write each NAME.qm back as NAME' \
    "check:compare each container's checksum under the password" \
    "info:show each container's size, salt and length"
set -l options \
    'encrypt,decrypt:-o,--output:file:the output of the one FILE (- is standard output; with -r a folder)' \
    'encrypt,decrypt,check:--password-fd:fd:read the password from this descriptor' \
    "encrypt,decrypt,check:--password-file:file:read the password from this file's first line" \
    'encrypt,decrypt,check,info:-r,--recursive:-:walk each FILE that is a folder' \
    'encrypt,decrypt:-f,--force:-:replace an existing output file' \
    'encrypt,decrypt:-n,--no-clobber:-:pass over an existing output (to resume a run)' \
    'decrypt:--keep-bad:-:keep a result whose checksum does not match' \
    'encrypt,decrypt:--sync:-:put a new output and its folder on disk before success' \
    'encrypt,decrypt,check:-q,--quiet:-:no progress line, no OK lines' \
    '*:-h,--help:-:show the usage and exit' \
    '*:-V,--version:-:show the version and exit'

set -l command_names (string replace -r ':.*' '' -- $commands)
# The word after an option that takes a value is that value, never a command or a FILE.
set -l valued (string match -v -r '^[^:]*:[^:]*:-:' -- $options | string split -f 2 ':' | string split ',')
set -l not_value "not __fish_prev_arg_in $valued"
complete -c quillmar-cli -f
for entry in $commands
    set -l fields (string split -m 1 ':' -- $entry)
    complete -c quillmar-cli -n "$not_value; and not __fish_seen_subcommand_from $command_names" \
        -a $fields[1] -d $fields[2]
end
complete -c quillmar-cli -n "$not_value; and __fish_seen_subcommand_from encrypt" -F
complete -c quillmar-cli -n "$not_value; and __fish_seen_subcommand_from decrypt check info" \
    -k -a '(__fish_complete_suffix .qm)'

for entry in $options
    set -l fields (string split ':' -- $entry)
    set -l arguments -d $fields[4]
    if test $fields[1] != '*'
        set -a arguments -n "not __fish_seen_subcommand_from $command_names; or __fish_seen_subcommand_from "(string split ',' -- $fields[1] | string join ' ')
    end
    for name in (string split ',' -- $fields[2])
        if string match -q -- '--*' $name
            set -a arguments -l (string sub -s 3 -- $name)
        else
            set -a arguments -s (string sub -s 2 -- $name)
        end
    end
    switch $fields[3]
        case file
            set -a arguments -r -F
        case fd
            set -a arguments -x
    end
    complete -c quillmar-cli $arguments
end
