# shellcheck shell=bash
# A headless KWin session for the Wayland tests. Sourced with the script's arguments:
#   source "$(dirname "$0")/kwin.sh" "$@"     # LUMORA_BINARY KWIN_TOOL_BINARY
# KWin (kwin_wayland --virtual: OpenGL on Mesa's software renderer), its own session bus,
# foot and lumora run as the unprivileged user lumora-wayland (scripts/setup.sh creates it)
# with a private runtime folder and home below $work. No Xwayland, DISPLAY unset.
#
#   kwin_start [WIDTH HEIGHT [OUTPUTS [SCALE]]]   KWin with OUTPUTS (1) outputs of WIDTH x HEIGHT
#                                         pixels (1280 x 720) at SCALE (1; fractional ones
#                                         too) side by side, named Virtual-0, -1...
#   spawn COMMAND...                      a client in the session ($! is its process)
#   lumora_start                          lumora, its output in $work/lumora.log
#   kwin_eval 'JS'                        runs a KWin script (the KWin 5.27 API: workspace...)
#   kwin_query 'JS EXPRESSION'            prints the expression's value, as a KWin script sees it
#   kwin_is 'JS EXPRESSION' VALUE         whether it is VALUE (for wait_until)
#   pointer_to X Y / click X Y            the pointer through a fake input device
#   shot FILE [OUTPUT]                    a screenshot (PNG) of OUTPUT, or of all outputs
#   pixel FILE X Y                        a pixel as "R,G,B"
#   wait_until SECONDS WHAT COMMAND...    polls COMMAND with a deadline
#   program_pid PID NAME / stop PID...    the program below a started process / end it all
#
# Sets $lumora, $work, $settings (lumora.json), $WAYLAND_DISPLAY, $DBUS_SESSION_BUS_ADDRESS;
# at exit it ends every process it started (by id) and removes $work (kept with
# LUMORA_E2E_KEEP=1).
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 LUMORA_BINARY KWIN_TOOL_BINARY" >&2; exit 2; }
lumora=$1
kwin_tool=$2
user=lumora-wayland
id "$user" >/dev/null 2>&1 || { echo "the user $user is missing: run scripts/setup.sh" >&2; exit 1; }
command -v kwin_wayland >/dev/null || { echo "kwin_wayland is missing (kwin-wayland)" >&2; exit 1; }

work=$(mktemp -d "/tmp/lumora-wayland-$(basename "$0" .sh).XXXXXX")
chmod 755 "$work"
run=$work/run
home=$work/home
mkdir -p "$run" "$home/.config/lumora" "$home/.cache" "$home/.local/share" "$work/shots" \
    "$work/scripts"
chmod 700 "$run"
# No window animations: a window is where it goes at once.
printf '[KDE]\nAnimationDurationFactor=0\n' >"$home/.config/kdeglobals"
# Without a tray Lumora opens its settings window at launch: a window rule keeps it minimised,
# out of the screenshots and the focus.
cat >"$home/.config/kwinrulesrc" <<END
[General]
count=1
rules=1

[1]
Description=Lumora's settings out of the way
wmclass=lumora
wmclassmatch=1
minimize=true
minimizerule=2
END
# KWin keeps its screenshot and fake input interfaces for programs whose desktop entry asks for
# them (it finds the entry by the program's path).
mkdir -p "$home/.local/share/applications"
cat >"$home/.local/share/applications/lumora-test-kwin-tool.desktop" <<END
[Desktop Entry]
Type=Application
Name=Lumora test tool
Exec=$(readlink -f "$kwin_tool")
NoDisplay=true
X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2
X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input
END
chown -R "$user:" "$run" "$home" "$work/shots" "$work/scripts"
settings=$home/.config/lumora/lumora.json
pids=()
kwin_pid=""
bus_pid=""

# descendants PID: the processes below PID, each on a line. A process started with `as_user
# ... &` is a subshell with runuser below it and the program below that.
descendants() {
    local p
    for p in $(ps -o pid= --ppid "$1" 2>/dev/null); do
        echo "$p"
        descendants "$p"
    done
}
# program_pid PID NAME: PID or the process below it whose name is NAME.
program_pid() {
    local p
    for p in "$1" $(descendants "$1"); do
        [ "$(cat "/proc/$p/comm" 2>/dev/null)" = "$2" ] && { echo "$p"; return 0; }
    done
    return 1
}
# stop PID...: ends each PID with what runs below it (TERM, then KILL after 5 s).
stop() {
    local all=() p
    for p in "$@"; do all+=("$p" $(descendants "$p")); done
    [ ${#all[@]} -gt 0 ] || return 0
    kill -TERM "${all[@]}" 2>/dev/null || true
    for p in "${all[@]}"; do
        for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$p" 2>/dev/null || true
    done
}

cleanup() {
    exec 7>&- 2>/dev/null || true
    stop "${pids[@]}" $kwin_pid
    if [ -n "$bus_pid" ]; then stop "$bus_pid"; fi
    if [ -n "${LUMORA_E2E_KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

fail() {
    if [ "$BASH_SUBSHELL" -gt 0 ]; then echo "$*"; exit 1; fi
    echo "FAIL: $*" >&2
    local keep
    keep=$(mktemp -d /tmp/lumora-wayland-failed.XXXXXX)
    as_user "$kwin_tool" shot "$work/shots/failed.png" 2>/dev/null &&
        cp "$work/shots/failed.png" "$keep/screen.png" &&
        echo "the screen at the failure: $keep/screen.png" >&2
    cp "$work/kwin.log" "$keep/" 2>/dev/null || true
    echo "--- lumora output:" >&2
    cat "$work/lumora.log" >&2 2>/dev/null || true
    exit 1
}

# as_user COMMAND...: runs COMMAND as the test user in the KWin session's environment.
as_user() {
    runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$run" \
        XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
        XDG_DATA_HOME="$home/.local/share" WAYLAND_DISPLAY="${WAYLAND_DISPLAY:-}" \
        DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-}" XDG_SESSION_TYPE=wayland \
        XDG_CURRENT_DESKTOP=KDE LUMORA_LOG_STDERR=1 "$@" 7>&-
}

now_us() { local t=${EPOCHREALTIME//[!0-9]/}; echo "$((10#$t))"; }

# wait_until SECONDS WHAT COMMAND...: runs COMMAND every 0.1 s until it succeeds; after
# SECONDS the script fails with WHAT and what COMMAND printed last.
wait_until() {
    local seconds=$1 what=$2 deadline out=""
    deadline=$(($(now_us) + seconds * 1000000))
    shift 2
    while true; do
        if out=$("$@" 2>&1); then return 0; fi
        if [ "$(now_us)" -ge "$deadline" ]; then fail "$what (last: $out)"; fi
        if [ -n "${lumora_pid:-}" ] && ! kill -0 "$lumora_pid" 2>/dev/null; then
            fail "$what: lumora ended (last: $out)"
        fi
        if [ -n "$kwin_pid" ] && ! kill -0 "$kwin_pid" 2>/dev/null; then
            fail "$what: KWin ended (last: $out)"
        fi
        sleep 0.1
    done
}

# The KWin to run. kwin_wayland carries a file capability (cap_sys_resource) that a container
# without that capability refuses to execute: a copy without it runs the same. The copy keeps
# the name, which KWin's Qt platform plugin checks.
kwin_binary() {
    if runuser -u "$user" -- kwin_wayland --version >/dev/null 2>&1; then
        echo kwin_wayland
        return
    fi
    mkdir -p "$work/bin"
    cp /usr/bin/kwin_wayland "$work/bin/kwin_wayland"
    chmod 755 "$work/bin" "$work/bin/kwin_wayland"
    echo "$work/bin/kwin_wayland"
}

kwin_start() {
    local width=${1:-1280} height=${2:-720} outputs=${3:-1} scale=${4:-1} binary
    binary=$(kwin_binary)
    # The session bus, KWin's and the clients'.
    runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$run" \
        dbus-daemon --session --nofork --nopidfile --address="unix:path=$run/bus" \
        >"$work/bus.log" 2>&1 &
    bus_pid=$!
    DBUS_SESSION_BUS_ADDRESS=unix:path=$run/bus
    wait_until 10 "the session bus did not start" test -S "$run/bus"
    WAYLAND_DISPLAY=wayland-lumora
    export WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
    runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$run" \
        XDG_CONFIG_HOME="$home/.config" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
        QT_LOGGING_RULES="kwin_scripting=true" \
        "$binary" --virtual --width "$width" --height "$height" --output-count "$outputs" \
        --scale "$scale" --socket "$WAYLAND_DISPLAY" --no-lockscreen --no-global-shortcuts --no-kactivities \
        >"$work/kwin.log" 2>&1 &
    kwin_pid=$!
    wait_until 30 "KWin did not start (see $work/kwin.log)" kwin_ready
    # Headless KWin has no input device: the fake one gives its seat a pointer.
    mkfifo "$work/input"
    as_user "$kwin_tool" input <"$work/input" >"$work/input.log" 2>&1 &
    pids+=($!)
    exec 7>"$work/input"
    wait_until 10 "the fake input device did not start" grep -q ready "$work/input.log"
}
kwin_ready() {
    test -S "$run/$WAYLAND_DISPLAY" &&
        as_user busctl --user call org.kde.KWin /Scripting org.freedesktop.DBus.Peer Ping
}

# pointer_to X Y: the pointer to (X, Y), global logical pixels.
pointer_to() { echo "move $1 $2" >&7; }
# click X Y: a left click at (X, Y).
click() { printf 'move %s %s\npress\nrelease\n' "$1" "$2" >&7; }

# kwin_eval JS: loads JS as a KWin script, runs it and unloads it. What it print()s lands in
# $work/kwin.log as "js: ...".
kwin_eval() {
    local name file id
    name=lumora-test-$(now_us)
    file=$work/scripts/$name.js
    printf '%s\n' "$1" >"$file"
    chmod 644 "$file"
    id=$(as_user busctl --user call org.kde.KWin /Scripting org.kde.kwin.Scripting loadScript ss \
        "$file" "$name" | awk '{print $2}')
    [ -n "$id" ] && [ "$id" -ge 0 ] || fail "KWin did not load the script $file"
    # start runs every loaded script that is not running yet (the object of one script moved
    # between KWin versions).
    as_user busctl --user call org.kde.KWin /Scripting org.kde.kwin.Scripting start
    as_user busctl --user call org.kde.KWin /Scripting org.kde.kwin.Scripting unloadScript s \
        "$name" >/dev/null
}

# kwin_query 'JS EXPRESSION': prints the value of the expression in a KWin script.
kwin_query() {
    local tag
    tag="q$(now_us)"
    kwin_eval "print(\"$tag=\" + ($1));"
    local deadline=$(($(now_us) + 15000000))
    while ! grep -q "$tag=" "$work/kwin.log"; do
        [ "$(now_us)" -lt "$deadline" ] || fail "KWin's script did not answer $1"
        sleep 0.05
    done
    grep -a "$tag=" "$work/kwin.log" | tail -n1 | sed "s/.*$tag=//"
}

# kwin_is 'JS EXPRESSION' VALUE: whether the expression's value is VALUE now. For wait_until,
# which runs it again until it holds (a "$(kwin_query ...)" argument would be read only once).
kwin_is() {
    local value
    value=$(kwin_query "$1")
    [ "$value" = "$2" ] || { echo "$1 is $value"; return 1; }
}

# spawn COMMAND...: starts COMMAND as the test user; $! is its process.
spawn() {
    as_user "$@" >>"$work/spawned.log" 2>&1 &
    pids+=($!)
}

# lumora_start: lumora as the test user. DISPLAY names an X server that does not exist and
# Xwayland is off: a Lumora that reached for X would fail to start.
lumora_start() {
    as_user env DISPLAY=:77 ${LUMORA_WAYLAND_DEBUG:+WAYLAND_DEBUG=1} "$lumora" >"$work/lumora.log" 2>&1 &
    lumora_pid=$!
    pids+=("$lumora_pid")
}

# write_settings JSON: the settings file lumora starts with.
write_settings() {
    printf '%s\n' "$1" >"$settings"
    chown "$user:" "$settings"
}

# shot FILE [OUTPUT]: a screenshot of OUTPUT (all outputs by default); prints its path.
shot() {
    as_user "$kwin_tool" shot "$work/shots/$1" ${2:+"$2"} >&2
    echo "$work/shots/$1"
}

# pixel FILE X Y: the pixel as "R,G,B" (0-255).
# The screenshot is decoded once into a binary PPM beside it (FILE.ppm), whose pixels are then
# read directly: a decode per pixel costs a fifth of a second on two 1080p outputs.
pixel() {
    local ppm=$1.ppm header width
    if [ ! -e "$ppm" ] || [ "$1" -nt "$ppm" ]; then
        convert "$1" -depth 8 "ppm:$ppm.new" && mv "$ppm.new" "$ppm"
    fi
    # "P6\nW H\n255\n" as convert writes it.
    header=$(head -c 64 "$ppm" | head -n 3 | tr '\n' ' ')
    width=$(echo "$header" | awk '{print $2}')
    od -An -tu1 -j $((${#header} + 3 * ($3 * width + $2))) -N3 "$ppm" |
        awk '{printf "%d,%d,%d\n", $1, $2, $3}'
}
