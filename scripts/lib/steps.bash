# What a person sees of the long steps (installing packages, building, testing): one line for
# each phase, on a terminal a figure rewritten in place on that line, and everything the tools
# print in a log; on a failure, the log's last lines and its name. Sourced by
# scripts/install-deps, scripts/run and scripts/test; all of it goes to standard error.

steps_name=$(basename "$0")
steps_open=0 # a phase line is on the terminal, not yet ended
steps_phase=
steps_width=80
steps_terminal=0
[ -t 2 ] && steps_terminal=1

# A line of its own.
say() {
    phase_end
    printf '%s: %s\n' "$steps_name" "$*" >&2
}

# Starts a phase. On a terminal its line stays open for progress and phase_end; elsewhere (CI)
# it is the one line the phase prints.
phase() {
    phase_end
    steps_phase=$*
    if [ "$steps_terminal" = 1 ]; then
        local size
        size=$(stty size <&2 2>/dev/null) || size=
        steps_width=${size#* }
        [[ $steps_width =~ ^[0-9]+$ ]] && [ "$steps_width" -ge 20 ] || steps_width=80
        steps_open=1
        steps_draw ""
    else
        printf '%s: %s\n' "$steps_name" "$steps_phase" >&2
    fi
}

# The figure after the phase's name, on a terminal only.
progress() {
    [ "$steps_open" = 1 ] && steps_draw ": $*"
    return 0
}

# Ends the phase's line, with a last word when given one.
phase_end() {
    if [ "$steps_open" = 1 ]; then
        [ $# -gt 0 ] && steps_draw ": $*"
        printf '\n' >&2
        steps_open=0
    elif [ $# -gt 0 ]; then
        printf '%s: %s: %s\n' "$steps_name" "$steps_phase" "$*" >&2
    fi
}

steps_draw() {
    local line="$steps_name: $steps_phase$1"
    printf '\r%s\033[K' "${line:0:steps_width-1}" >&2
}

# A path as the person would type it from here.
shown() {
    case $1 in
        "$PWD"/*) printf '%s' "${1#"$PWD"/}" ;;
        *) printf '%s' "$1" ;;
    esac
}

# After a failure: what in the log shows it, and the log's name. Under CI, whose log is read
# later and in full, the whole of it.
show_failure() {
    local log=$1 what=$2
    phase_end
    {
        if [ -n "${CI:-}" ]; then
            cat "$log"
        elif grep -q '^FAILED: ' "$log"; then
            # Ninja's first failed command and what the compiler said about it, and the end.
            awk '/^FAILED: / && !start { start = NR } { line[NR] = $0 }
                 END { for (i = start; i < start + 40 && i <= NR; i++) print line[i]
                       if (NR >= start + 40) { print "..."; for (i = NR - 1; i <= NR; i++) print line[i] } }' "$log"
        else
            tail -n 25 "$log"
        fi
    } | sed 's/^/  | /' >&2
    say "$what failed; the whole log: $(shown "$log")"
}

# Compiler warnings in a build's log, as GCC and Clang print them.
warnings_in() {
    grep -c -E '^[^ ]+:[0-9]+:([0-9]+:)? warning: ' "$1" || true
}

# Configures and builds a CMake preset, its output in build.log in the preset's build folder,
# which it leaves in built_folder. Further arguments go to the build (targets).
built_folder=
# shellcheck disable=SC2034 # built_folder is read by the scripts that source this
build_preset() {
    local preset=$1 log folder status
    shift
    log=$(mktemp "${TMPDIR:-/tmp}/quillmar-build.XXXXXX")
    phase "configuring (preset $preset)"
    if ! cmake --preset "$preset" >"$log" 2>&1; then
        show_failure "$log" "configuring"
        return 1
    fi
    folder=$(sed -n 's/^-- Build files have been written to: //p' "$log" | tail -n 1)
    if [ -n "$folder" ] && [ -d "$folder" ]; then
        mv "$log" "$folder/build.log"
        log=$folder/build.log
        built_folder=$folder
    fi
    phase "building"
    status=0
    cmake --build --preset "$preset" "$@" 2>&1 | build_progress "$log" || status=$?
    if [ "$status" -ne 0 ]; then
        show_failure "$log" "the build"
        return "$status"
    fi
    local warnings
    warnings=$(warnings_in "$log")
    if [ "$warnings" -gt 0 ]; then
        phase_end "done, with $warnings compiler warnings (in $(shown "$log"))"
    else
        phase_end "done"
    fi
}

# Ninja's "[done/all] what" lines as a figure; every line into the log.
build_progress() {
    local line work=0
    while IFS= read -r line; do
        printf '%s\n' "$line" >&3
        if [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\  ]]; then
            work=1
            progress "${BASH_REMATCH[1]}/${BASH_REMATCH[2]}"
        elif [ "$work" = 0 ] && [ "$line" = "ninja: no work to do." ]; then
            progress "up to date"
        fi
    done 3>>"$1"
}
