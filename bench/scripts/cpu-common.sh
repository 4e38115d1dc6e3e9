# Sourced by the CPU measurement scripts (bench/scripts/*-cpu.sh): a virtual desktop of their
# own (Xvfb, openbox, picom), lumora on it with its settings in a temporary home, and CPU time
# and wake-ups read from /proc. Set `name` (for messages) and `here` (the repository) first.
# CPU time (utime + stime) is what the scripts report: on a loaded machine it is inflated far
# less than wall time.

cpu_state=""   # temporary folder: settings, cache, home, logs
cpu_pids=()    # helper processes to end at exit (xterms, a tray, a desktop manager)
lumora_pid=""
vd_pids=""
xvfb_pid=""
picom_pid=""
tck=$(getconf CLK_TCK)

fail() {
    echo "$name: $*" >&2
    exit 1
}

cpu_cleanup() {
    if [ -n "$lumora_pid" ]; then
        kill -TERM "$lumora_pid" 2>/dev/null || true
        wait "$lumora_pid" 2>/dev/null || true
    fi
    local p
    for p in "${cpu_pids[@]}"; do kill "$p" 2>/dev/null || true; done
    if [ -n "$vd_pids" ]; then bash "$here/scripts/virtual-desktop.sh" stop "$vd_pids"; fi
    if [ -n "$cpu_state" ]; then rm -rf "$cpu_state"; fi
}

# start_desktop WxH: the virtual desktop, DISPLAY exported, and a temporary folder; both go at
# exit.
start_desktop() {
    cpu_state=$(mktemp -d "/tmp/lumora-$name.XXXXXX")
    mkdir -p "$cpu_state/config/lumora" "$cpu_state/cache" "$cpu_state/home"
    trap cpu_cleanup EXIT
    local env_text
    env_text=$(bash "$here/scripts/virtual-desktop.sh" start --size "$1") ||
        fail "no virtual desktop could start"
    eval "$env_text"
    vd_pids=$LUMORA_VD_PIDS
    export DISPLAY=$LUMORA_VD_DISPLAY
    # The virtual desktop starts Xvfb first and picom last.
    read -r xvfb_pid _ <<<"$vd_pids"
    picom_pid=${vd_pids##* }
}

# need_tools TOOL...: fails naming the first one missing.
need_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh)"
    done
}

# start_tray: a tray host (trayer), as on a desktop with a panel, so that lumora keeps its
# settings window closed at launch (an open window wakes the program by itself).
start_tray() {
    need_tools trayer
    trayer --edge top --align right --widthtype request --height 24 >"$cpu_state/trayer.log" 2>&1 &
    cpu_pids+=($!)
    sleep 1
}

# write_settings JSON: lumora's settings file.
write_settings() {
    printf '%s\n' "$1" >"$cpu_state/config/lumora/lumora.json"
}

# start_lumora BINARY: lumora in the temporary home, logging to $cpu_state/lumora.log.
start_lumora() {
    [ -x "$1" ] || fail "$1 is not built (ninja -C build lumora)"
    HOME=$cpu_state/home XDG_CONFIG_HOME=$cpu_state/config XDG_CACHE_HOME=$cpu_state/cache \
        LUMORA_LOG_STDERR=1 "$1" >"$cpu_state/lumora.log" 2>&1 &
    lumora_pid=$!
}

# wait_window PATTERN [SECONDS]: until a viewable window whose name matches PATTERN shows
# (default 30 s); fails with lumora's log when lumora ends or the time runs out.
wait_window() {
    local tries=$((${2:-30} * 10)) i
    for ((i = 0; i < tries; i++)); do
        kill -0 "$lumora_pid" 2>/dev/null || break
        if xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; then return 0; fi
        sleep 0.1
    done
    cat "$cpu_state/lumora.log" >&2
    fail "no window named $1 appeared; lumora's log is above"
}

# still_running: fails with lumora's log when it ended during a measurement.
still_running() {
    kill -0 "$lumora_pid" 2>/dev/null && return 0
    cat "$cpu_state/lumora.log" >&2
    fail "lumora ended during the measurement; its log is above"
}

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

# wakeups PID: times the process's threads went to sleep and were woken (voluntary context
# switches), finer than clock ticks.
wakeups() {
    cat /proc/"$1"/task/*/status 2>/dev/null |
        awk '/^voluntary_ctxt_switches/ {n += $2} END {print n + 0}'
}

# measure COMMAND...: runs COMMAND and prints, over its wall time, "lumora% xvfb% picom%
# seconds wakeups/s ticks" (% of one core; the last field is lumora's own clock ticks).
measure() {
    local l0 x0 p0 w0 t0 l1 x1 p1 w1 t1
    l0=$(ticks "$lumora_pid") x0=$(ticks "$xvfb_pid") p0=$(ticks "$picom_pid")
    w0=$(wakeups "$lumora_pid") t0=$(date +%s.%N)
    "$@"
    l1=$(ticks "$lumora_pid") x1=$(ticks "$xvfb_pid") p1=$(ticks "$picom_pid")
    w1=$(wakeups "$lumora_pid") t1=$(date +%s.%N)
    awk -v l=$((l1 - l0)) -v x=$((x1 - x0)) -v p=$((p1 - p0)) -v wk=$((w1 - w0)) \
        -v t0="$t0" -v t1="$t1" -v hz="$tck" 'BEGIN {
            w = t1 - t0
            printf "%.2f %.1f %.1f %.1f %.1f %d\n", 100*l/hz/w, 100*x/hz/w, 100*p/hz/w, w, wk/w, l
        }'
}

# report LABEL MEASURED: one line of a measure() result.
report() {
    local l x p w wk t
    read -r l x p w wk t <<<"$2"
    printf '  %-22s lumora %5s%% (%s ticks of 1/%s s, woken %s/s)   Xvfb %5s%%, picom %5s%%   over %s s\n' \
        "$1" "$l" "$t" "$tck" "$wk" "$x" "$p" "$w"
}

# load: the machine's load average, to print beside the figures.
load() {
    echo "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
}
