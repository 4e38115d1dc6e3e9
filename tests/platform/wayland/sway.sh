# shellcheck shell=bash
# A headless sway session for the Wayland tests. Sourced with the script's arguments:
#   source "$(dirname "$0")/sway.sh" "$@"     # LUMORA_BINARY VIRTUAL_POINTER_BINARY
# Sway refuses to run as root, so sway, grim, foot and lumora run as the unprivileged user
# lumora-wayland (scripts/setup.sh creates it) with a private runtime folder and home below
# $work. Xwayland is off and DISPLAY unset: Lumora has no X server to reach.
#
# Sets $lumora, $work, $settings (lumora.json), $WAYLAND_DISPLAY and $SWAYSOCK; at exit it
# ends every process it started (by id) and removes $work (kept with LUMORA_E2E_KEEP=1).
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 LUMORA_BINARY VIRTUAL_POINTER_BINARY" >&2; exit 2; }
lumora=$1
virtual_pointer=$2
user=lumora-wayland
id "$user" >/dev/null 2>&1 || { echo "the user $user is missing: run scripts/setup.sh" >&2; exit 1; }

work=$(mktemp -d "/tmp/lumora-wayland-$(basename "$0" .sh).XXXXXX")
chmod 755 "$work"
run=$work/run
home=$work/home
mkdir -p "$run" "$home/.config/lumora" "$home/.cache" "$home/.local/share" "$work/shots"
chmod 700 "$run"
chown -R "$user:" "$run" "$home" "$work/shots"
settings=$home/.config/lumora/lumora.json
pids=()
sway_pid=""

cleanup() {
    local p
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    [ -n "$sway_pid" ] && kill -TERM "$sway_pid" 2>/dev/null || true
    for p in "${pids[@]}" $sway_pid; do
        for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$p" 2>/dev/null || true
    done
    if [ -n "${LUMORA_E2E_KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

fail() {
    if [ "$BASH_SUBSHELL" -gt 0 ]; then echo "$*"; exit 1; fi
    echo "FAIL: $*" >&2
    local keep
    keep=$(mktemp -d /tmp/lumora-wayland-failed.XXXXXX)
    as_user grim "$work/shots/failed.png" 2>/dev/null && cp "$work/shots/failed.png" "$keep/screen.png" &&
        echo "the screen at the failure: $keep/screen.png" >&2
    echo "--- lumora output:" >&2
    cat "$work/lumora.log" >&2 2>/dev/null || true
    exit 1
}

# as_user COMMAND...: runs COMMAND as the test user in the sway session's environment.
as_user() {
    runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$run" \
        XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
        XDG_DATA_HOME="$home/.local/share" WAYLAND_DISPLAY="${WAYLAND_DISPLAY:-}" \
        SWAYSOCK="${SWAYSOCK:-}" XDG_SESSION_TYPE=wayland LUMORA_LOG_STDERR=1 \
        "$@"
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
        sleep 0.1
    done
}

# sway_start [CONFIG LINES...]: headless sway with one 1280x720 output.
sway_start() {
    {
        echo "xwayland disable"
        echo "output HEADLESS-1 mode --custom 1280x720 position 0 0"
        echo "default_border none"
        echo "focus_follows_mouse no"
        # Without a tray the settings window opens at launch: out of the way.
        echo 'for_window [app_id="lumora"] move scratchpad'
        printf '%s\n' "$@"
    } >"$work/sway.conf"
    chmod 644 "$work/sway.conf"
    runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$run" \
        WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
        sway -c "$work/sway.conf" >"$work/sway.log" 2>&1 &
    sway_pid=$!
    local deadline=$(($(now_us) + 20000000))
    while true; do
        SWAYSOCK=$(ls "$run"/sway-ipc.*.sock 2>/dev/null | head -n1 || true)
        WAYLAND_DISPLAY=$(cd "$run" && ls wayland-* 2>/dev/null | grep -v lock | head -n1 || true)
        if [ -n "$SWAYSOCK" ] && [ -n "$WAYLAND_DISPLAY" ] &&
            as_user swaymsg -t get_outputs >/dev/null 2>&1; then
            break
        fi
        kill -0 "$sway_pid" 2>/dev/null || { cat "$work/sway.log" >&2; fail "sway ended"; }
        [ "$(now_us)" -lt "$deadline" ] || { cat "$work/sway.log" >&2; fail "sway did not start"; }
        sleep 0.1
    done
    export SWAYSOCK WAYLAND_DISPLAY
    # Headless sway has no input device: a virtual pointer gives the seat one, which
    # `swaymsg seat seat0 cursor set X Y` then moves.
    spawn "$virtual_pointer"
    wait_until 10 "the seat has no pointer" pointer_ready
}
pointer_ready() {
    as_user swaymsg -t get_seats | python3 -c '
import json, sys
sys.exit(0 if json.load(sys.stdin)[0]["capabilities"] & 1 else 1)'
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

# shot FILE [OUTPUT]: a screenshot of the output (HEADLESS-1 by default).
shot() {
    as_user grim -o "${2:-HEADLESS-1}" "$work/shots/$1"
    echo "$work/shots/$1"
}

# pixel FILE X Y: the pixel as "R,G,B" (0-255).
pixel() {
    convert "$1" -format "%[fx:int(255*p{$2,$3}.r+.5)],%[fx:int(255*p{$2,$3}.g+.5)],%[fx:int(255*p{$2,$3}.b+.5)]" info:
}
