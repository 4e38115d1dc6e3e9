# shellcheck shell=bash
# What every end-to-end script shares. Sourced with the script's own arguments:
#   source "$(dirname "$0")/lib.sh" "$@"      # LUMORA_BINARY VIRTUAL_DESKTOP_SCRIPT
# It sets $lumora, $vd, $work (a temporary folder, removed at exit; kept with LUMORA_E2E_KEEP=1)
# and a private home below $work (HOME and the XDG folders; XDG_RUNTIME_DIR too, so that the
# instance socket is private) with $settings, the path of lumora.json. At exit it ends every
# process it started (by id) and stops the virtual desktop.
#
# X gives a shell no event to wait on: whatever other programs do in their own time is polled
# with a deadline (wait_until), and a failure says what was last seen. A fixed sleep is left
# only where it shows that something does NOT happen, or where it paces input on purpose.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 LUMORA_BINARY VIRTUAL_DESKTOP_SCRIPT" >&2; exit 2; }
lumora=$1
vd=$2

work=$(mktemp -d "/tmp/lumora-e2e-$(basename "$0" .sh).XXXXXX")
vd_pids=""
lumora_pid=""
e2e_pids=() # every process started through spawn or lumora_start

export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config
export XDG_CACHE_HOME=$HOME/.cache
export XDG_DATA_HOME=$HOME/.local/share
export XDG_RUNTIME_DIR=$work/run
export LUMORA_LOG_STDERR=1
unset QT_QPA_PLATFORM # the real X11 platform plugin, not the test runner's offscreen one
mkdir -p "$XDG_CONFIG_HOME/lumora" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
settings=$XDG_CONFIG_HOME/lumora/lumora.json

e2e_at_exit=() # functions of the script run at exit, before the desktop stops
# at_exit FUNCTION: runs FUNCTION at exit (for what spawn cannot end, such as a daemon).
at_exit() { e2e_at_exit+=("$1"); }
e2e_cleanup() {
    local p f
    for f in "${e2e_at_exit[@]}"; do "$f" || true; done
    for p in "${e2e_pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    for p in "${e2e_pids[@]}"; do
        if ! process_ends_within 5 "$p"; then kill -KILL "$p" 2>/dev/null || true; fi
    done
    desktop_stop
    if [ -n "${LUMORA_E2E_KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap e2e_cleanup EXIT

# Ends the script with a failure: the message, a screenshot of the desktop kept for a look, and
# lumora's output.
# Inside a check run by wait_until or check (a subshell), it only says what is wrong.
fail() {
    if [ "$BASH_SUBSHELL" -gt 0 ]; then
        echo "$*"
        exit 1
    fi
    echo "FAIL: $*" >&2
    if [ -n "$vd_pids" ]; then
        local keep
        keep=$(mktemp -d "/tmp/lumora-e2e-failed.XXXXXX")
        if import -silent -window root "$keep/screen.png" 2>/dev/null; then
            echo "the screen at the failure: $keep/screen.png" >&2
        fi
    fi
    echo "--- lumora output:" >&2
    cat "$work/lumora.log" >&2 2>/dev/null || true
    exit 1
}

# --- time -------------------------------------------------------------------------------------
now_us() { local t=${EPOCHREALTIME//[!0-9]/}; echo "$((10#$t))"; }
seconds_to_us() { awk -v s="$1" 'BEGIN { printf "%d", s * 1000000 }'; }

# wait_until SECONDS WHAT COMMAND...: runs COMMAND every 0.1 s until it succeeds, at least once.
# After SECONDS (fractions allowed), or when lumora (if started) has ended, the script fails
# with WHAT and what COMMAND printed on its last try.
wait_until() {
    local seconds=$1 what=$2 deadline out=""
    deadline=$(($(now_us) + $(seconds_to_us "$seconds")))
    shift 2
    while true; do
        if out=$("$@" 2>&1); then return 0; fi
        if [ -n "$lumora_pid" ] && ! kill -0 "$lumora_pid" 2>/dev/null; then
            fail "$what: lumora ended while waiting; last seen: ${out:-nothing}"
        fi
        [ "$(now_us)" -lt "$deadline" ] || fail "$what: not within $seconds s; last seen: ${out:-nothing}"
        sleep 0.1
    done
}
# check WHAT COMMAND...: COMMAND must succeed now; otherwise fails with what it printed.
check() {
    local what=$1 out=""
    shift
    out=$("$@" 2>&1) || fail "$what; seen: ${out:-nothing}"
}

# --- processes --------------------------------------------------------------------------------
# spawn VAR LOG COMMAND...: starts COMMAND in the background (output to LOG), ended at exit;
# sets VAR to its process id.
spawn() {
    local var=$1 log=$2
    shift 2
    "$@" >"$log" 2>&1 &
    e2e_pids+=($!)
    printf -v "$var" %s "$!"
}
process_ends_within() { # SECONDS PID
    local deadline
    deadline=$(($(now_us) + $(seconds_to_us "$1")))
    while kill -0 "$2" 2>/dev/null; do
        [ "$(now_us)" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}
# end_process PID: SIGTERM, waited for (5 s, then SIGKILL).
end_process() {
    kill -TERM "$1" 2>/dev/null || true
    process_ends_within 5 "$1" || kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# --- the virtual desktop ----------------------------------------------------------------------
# desktop_start OPTIONS...: scripts/virtual-desktop.sh's options (--wm, --compositor, --icons
# ...); exports DISPLAY, and DBUS_SESSION_BUS_ADDRESS when the desktop has a session bus. It
# returns once the window manager, the compositor and the icon manager are ready.
desktop_start() {
    local out
    out=$(bash "$vd" start "$@") || fail "the virtual desktop did not start"
    LUMORA_VD_BUS=""
    eval "$out"
    vd_pids=$LUMORA_VD_PIDS
    export DISPLAY=$LUMORA_VD_DISPLAY
    if [ -n "$LUMORA_VD_BUS" ]; then export DBUS_SESSION_BUS_ADDRESS=$LUMORA_VD_BUS; fi
}
desktop_stop() {
    if [ -n "$vd_pids" ]; then bash "$vd" stop "$vd_pids"; fi
    vd_pids=""
}
# The X server's process id.
desktop_server_pid() { echo "${vd_pids%% *}"; }

# --- lumora -----------------------------------------------------------------------------------
# lumora_start [WHAT COMMAND...]: starts lumora (output to $work/lumora.log, LUMORA_LOG_STDERR),
# then, when given, waits 30 s until COMMAND succeeds: the sign that it is up.
lumora_start() {
    spawn lumora_pid "$work/lumora.log" "$lumora"
    if [ $# -gt 0 ]; then wait_until 30 "$@"; fi
}
# lumora_ends_after WHAT: waits 20 s for lumora to end (after WHAT happened to it) and sets
# `status` to its exit status.
lumora_ends_after() {
    local pid=$lumora_pid
    lumora_pid=""
    process_ends_within 20 "$pid" || fail "lumora still runs 20 s after $1"
    set +e
    wait "$pid"
    status=$?
    set -e
}
# lumora_stop SIGNAL: sends SIGNAL, waits for the end and checks exit status 0.
lumora_stop() {
    kill "-$1" "$lumora_pid"
    lumora_ends_after "SIG$1"
    [ "$status" = 0 ] || fail "exit status after SIG$1 is $status, not 0"
}
# run_lumora ARGUMENTS...: runs lumora to its end (a command-line call), `status` its exit
# status, its output in $work/out.
run_lumora() {
    set +e
    "$lumora" "$@" >"$work/out" 2>&1
    status=$?
    set -e
}
lumora_running() { [ -n "$lumora_pid" ] && kill -0 "$lumora_pid" 2>/dev/null; }
# The checks below succeed quietly; when they fail they say what they saw (for wait_until).
# Whether lumora's output has a line containing TEXT.
logged() { grep -qF -- "$1" "$work/lumora.log" || { echo "lumora has not logged \"$1\""; false; }; }
# Whether a window titled exactly TITLE (a regular expression) is mapped, or none is.
window_shown() {
    [ -n "$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null)" ] ||
        { echo "no window titled $1 is mapped"; false; }
}
window_hidden() {
    local ids
    ids=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | xargs) || true
    [ -z "$ids" ] || { echo "windows titled $1 are mapped: $ids"; false; }
}
# Whether lumora.json holds KEY with VALUE (as JSON text: true, 40, "abc").
setting_is() {
    grep -Eq "\"$1\": $2([,} ]|\$)" "$settings" 2>/dev/null ||
        { echo "lumora.json: $(cat "$settings" 2>/dev/null || echo missing)"; false; }
}
# The running instance's socket (the single instance and the command line talk through it).
instance_socket() { echo "$XDG_RUNTIME_DIR/lumora-${DISPLAY#:}.socket"; }
# Whether an instance listens on it: lumora is up and takes commands.
listening() { [ -S "$(instance_socket)" ] || { echo "no socket $(instance_socket)"; false; }; }
# Lumora's icon docked in the tray host trayer.
docked() {
    xwininfo -root -tree | grep -A4 '"panel": ("panel" "trayer")' | grep '("lumora" "Lumora")' >/dev/null ||
        { echo "no Lumora icon in trayer's window tree"; false; }
}

# --- pcmanfm's desktop ------------------------------------------------------------------------
# It runs in a session of its own (setsid): found by its window, ended at exit.
pcmanfm_pid() { xdotool search --class '^Pcmanfm$' getwindowpid 2>/dev/null | head -1; }
pcmanfm_up() { [ -n "$(pcmanfm_pid)" ] || { echo "no pcmanfm window"; false; }; }
pcmanfm_down() { [ -z "$(pcmanfm_pid)" ] || { echo "pcmanfm $(pcmanfm_pid) still has a window"; false; }; }
pcmanfm_end() {
    local p
    p=$(pcmanfm_pid || true)
    if [ -n "$p" ]; then kill "$p" 2>/dev/null || true; fi
}
# Starts pcmanfm's desktop (its settings below $XDG_CONFIG_HOME/pcmanfm) and waits for it.
pcmanfm_start() {
    at_exit pcmanfm_end
    setsid pcmanfm --desktop >/dev/null 2>&1 &
    wait_until 20 "pcmanfm's desktop did not appear" pcmanfm_up
}

# --- reading the screen -----------------------------------------------------------------------
# An area is read into $work/NAME.rgb (8-bit RGB, row by row) with its place in NAME.area
# ("x y w h" in root pixels): from the screen as composited (one `import` per read; a
# screenshot never shows the cursor), or from Xvfb's framebuffer file (--fbdir), which shows
# the cursor as drawn.
screen_read() { # NAME [X Y W H]: the whole screen by default
    local x=${2:-0} y=${3:-0} w=${4:-} h=${5:-}
    if [ -z "$w" ]; then read -r w h < <(xdpyinfo | awk '/dimensions:/ { sub("x", " ", $2); print $2 }'); fi
    import -silent -window root -crop "${w}x${h}+$x+$y" +repage -depth 8 "rgb:$work/$1.rgb" ||
        fail "the screen could not be read"
    echo "$x $y $w $h" >"$work/$1.area"
}
framebuffer_read() { # NAME FBDIR X Y W H
    convert "xwd:$2/Xvfb_screen0" -crop "${5}x${6}+$3+$4" +repage -depth 8 "rgb:$work/$1.rgb" ||
        fail "the framebuffer file in $2 could not be read"
    echo "$3 $4 $5 $6" >"$work/$1.area"
}
# pixel NAME X Y: "r g b" (0...255) at root pixel (X, Y) of an area read before.
pixel() {
    local ax ay aw ah
    read -r ax ay aw ah <"$work/$1.area"
    if [ "$2" -lt "$ax" ] || [ "$3" -lt "$ay" ] || [ "$2" -ge $((ax + aw)) ] || [ "$3" -ge $((ay + ah)) ]; then
        fail "pixel ($2, $3) lies outside the area $1 read ($aw x $ah at $ax, $ay)"
    fi
    od -An -tu1 -j $(((($3 - ay) * aw + $2 - ax) * 3)) -N 3 "$work/$1.rgb" | xargs
}
# differing A B [WIDTH]: how many pixels differ between two areas of one size; with WIDTH, one
# count for each strip of WIDTH columns, left to right.
differing() {
    local aw ah
    read -r _ _ aw ah <"$work/$1.area"
    { cmp -l "$work/$1.rgb" "$work/$2.rgb" 2>/dev/null || true; } |
        awk -v w="$aw" -v strip="${3:-0}" '
            { p = int(($1 - 1) / 3); if (p != last) { last = p; n[strip ? int((p % w) / strip) : 0]++ } }
            BEGIN { last = -1 }
            END {
                if (!strip) { print n[0] + 0; exit }
                for (i = 0; i * strip < w; i++) printf "%s%d", (i ? " " : ""), n[i] + 0
                print ""
            }'
}
# differing_by A B DELTA: how many pixels of two areas of one size differ by more than DELTA
# (0...255) in some channel; faint differences (a translucent overlay) are not counted.
differing_by() {
    { cmp -l "$work/$1.rgb" "$work/$2.rgb" 2>/dev/null || true; } |
        awk -v delta="$3" '
            function octal(s,   v, i) { v = 0; for (i = 1; i <= length(s); i++) v = v * 8 + substr(s, i, 1); return v }
            { d = octal($2) - octal($3); if (d < 0) d = -d
              p = int(($1 - 1) / 3); if (d > delta && !(p in seen)) { seen[p] = 1; n++ } }
            END { print n + 0 }'
}
# other_than NAME R G B: the share (percent, rounded down) of an area's pixels whose colour is not
# (R, G, B).
other_than() {
    local aw ah
    read -r _ _ aw ah <"$work/$1.area"
    od -An -v -tu1 -w3 "$work/$1.rgb" |
        awk -v r="$2" -v g="$3" -v b="$4" -v n=$((aw * ah)) \
            '$1 != r || $2 != g || $3 != b { d++ } END { printf "%d\n", 100 * d / n }'
}
# color_near X Y R G B TOLERANCE: reads the screen at (X, Y); succeeds when each channel is
# within TOLERANCE of the one given. Prints what it saw.
color_near() {
    local r g b
    screen_read px "$1" "$2" 1 1
    read -r r g b <<<"$(pixel px "$1" "$2")"
    echo "($1, $2) is ($r $g $b), expected about ($3 $4 $5)"
    local d1=$((r - $3)) d2=$((g - $4)) d3=$((b - $5))
    [ ${d1#-} -le "$6" ] && [ ${d2#-} -le "$6" ] && [ ${d3#-} -le "$6" ]
}
