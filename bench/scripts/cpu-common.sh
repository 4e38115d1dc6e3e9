# Sourced by the CPU measurement scripts.
# ticks PID: utime + stime of a process (all its threads) in clock ticks, 0 when it is gone:
# fields 14 and 15 of /proc/PID/stat, counted after the command name, which may contain spaces.
ticks() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
    stat=${stat##*) }
    # shellcheck disable=SC2086
    set -- $stat
    echo $((${12} + ${13}))
}
