#!/usr/bin/env bash
# A tray host that starts after Lumora (a panel at login), with "show window at launch" off:
# the settings window stays unmapped for the grace period, then stands in for the missing tray;
# when the tray host starts, Lumora's icon is docked there and the stand-in window closes.
#   tray_arrives_later.sh LUMORA_BINARY VIRTUAL_DESKTOP_SCRIPT
set -euo pipefail
lumora=$1
vd=$2

work=$(mktemp -d /tmp/lumora-e2e.XXXXXX)
vd_pids=""
lumora_pid=""
tray_pid=""
cleanup() {
    for p in $lumora_pid $tray_pid; do kill -9 "$p" 2>/dev/null || true; done
    if [ -n "$vd_pids" ]; then bash "$vd" stop "$vd_pids"; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    echo "--- lumora output:" >&2
    cat "$work/lumora.log" >&2 2>/dev/null || true
    exit 1
}
wait_for() { # SECONDS DESCRIPTION COMMAND...
    local deadline=$((SECONDS + $1)) what=$2
    shift 2
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $deadline ] || fail "$what"
        sleep 0.1
    done
}
window_shown() { [ -n "$(xdotool search --onlyvisible --name '^Lumora$' 2>/dev/null)" ]; }
window_hidden() { ! window_shown; }
docked() { xwininfo -root -tree | grep -A4 '"panel": ("panel" "trayer")' | grep -q '("lumora" "Lumora")'; }

export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config
export XDG_RUNTIME_DIR=$work/run
export LUMORA_LOG_STDERR=1
unset QT_QPA_PLATFORM
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/lumora"
chmod 700 "$XDG_RUNTIME_DIR"
printf '{"showWindowAtLaunch": false}\n' >"$XDG_CONFIG_HOME/lumora/lumora.json"

eval "$(bash "$vd" start --size 1280x800)"
vd_pids=$LUMORA_VD_PIDS
export DISPLAY=$LUMORA_VD_DISPLAY

"$lumora" >"$work/lumora.log" 2>&1 &
lumora_pid=$!
wait_for 30 "lumora did not start" grep -q "No system tray is running yet" "$work/lumora.log"
window_hidden || fail "the window was shown at once, with a tray still to come"
wait_for 30 "no stand-in window without a tray" window_shown
grep -q "the settings window is open instead" "$work/lumora.log" || fail "no log line for the stand-in"

trayer --edge top --align right --widthtype request --height 24 >"$work/trayer.log" 2>&1 &
tray_pid=$!
wait_for 20 "the icon was not docked in a tray that started later" docked
wait_for 10 "the stand-in window stayed open once the tray was there" window_hidden

kill -TERM "$lumora_pid"
set +e
wait "$lumora_pid"
status=$?
set -e
lumora_pid=""
[ "$status" = 0 ] || fail "exit status after SIGTERM is $status, not 0"
echo "PASS"
