#!/usr/bin/env bash
# `lumora --save-icons` and `lumora --restore-icons` on a virtual desktop whose icons caja draws
# (positions kept as GVfs metadata, on a session bus of the test's own): save, move an icon,
# restore: it is back where it was saved, caja runs again, and another metadata attribute of the
# file is kept.
#   icons_caja.sh LUMORA_BINARY VIRTUAL_DESKTOP_SCRIPT
set -euo pipefail
lumora=$1
vd=$2
for p in caja gio dbus-daemon; do
    command -v "$p" >/dev/null || { echo "SKIP: $p is not installed"; exit 0; }
done

work=$(mktemp -d /tmp/lumora-e2e.XXXXXX)
vd_pids=""
lumora_pid=""
bus_pid=""
desktop_pid() { xdotool search --classname '^desktop_window$' getwindowpid 2>/dev/null | head -1; }
desktop_up() { [ -n "$(desktop_pid)" ]; }
desktop_down() { [ -z "$(desktop_pid)" ]; }
cleanup() {
    if [ -n "$lumora_pid" ]; then kill -9 "$lumora_pid" 2>/dev/null || true; fi
    if [ -n "$vd_pids" ]; then
        local p
        p=$(desktop_pid || true)
        if [ -n "$p" ]; then kill "$p" 2>/dev/null || true; fi
        bash "$vd" stop "$vd_pids"
    fi
    if [ -n "$bus_pid" ]; then kill "$bus_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    echo "--- lumora output:" >&2
    tail -50 "$work/lumora.log" >&2 2>/dev/null || true
    exit 1
}
wait_for() { # SECONDS DESCRIPTION COMMAND...
    local deadline=$((SECONDS + $1)) what=$2
    shift 2
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $deadline ] || fail "$what"
        sleep 0.2
    done
}
run() {
    set +e
    "$lumora" "$@" >"$work/out" 2>&1
    status=$?
    set -e
}

export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config
export XDG_DATA_HOME=$HOME/.local/share
export XDG_RUNTIME_DIR=$work/run
export LUMORA_LOG_STDERR=1
export GSETTINGS_BACKEND=keyfile
unset QT_QPA_PLATFORM
mkdir -p "$HOME/Desktop" "$XDG_CONFIG_HOME/lumora" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
for f in notes.txt 'say "hi" \ there.txt'; do echo x >"$HOME/Desktop/$f"; done
notes=$HOME/Desktop/notes.txt
cat >"$XDG_CONFIG_HOME/lumora/lumora.json" <<'JSON'
{"parallaxEnabled": false, "cursorEnabled": false, "autoRestore": false,
 "showWindowAtLaunch": false, "migratedFromOldApps": true}
JSON
positions=$XDG_DATA_HOME/DesktopIcons/positions.json

export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
bus_pid=$(dbus-daemon --session --fork --print-pid --address="$DBUS_SESSION_BUS_ADDRESS")
position() { gio info -a metadata::caja-icon-position "$notes" | sed -n 's/^  metadata::caja-icon-position: //p'; }
placed() { [ -n "$(position)" ]; }
at() { [ "$(position)" = "$1" ]; }
gio set -t string "$notes" metadata::emblems important

eval "$(bash "$vd" start --size 1280x800)"
vd_pids=$LUMORA_VD_PIDS
export DISPLAY=$LUMORA_VD_DISPLAY
setsid caja --force-desktop -n >/dev/null 2>&1 &
wait_for 30 "caja's desktop did not appear" desktop_up
wait_for 20 "caja placed no icon" placed
saved=$(position)

"$lumora" >"$work/lumora.log" 2>&1 &
lumora_pid=$!
wait_for 30 "lumora did not come up" test -S "$XDG_RUNTIME_DIR/lumora-${DISPLAY#:}.socket"

run --save-icons
[ "$status" = 0 ] || fail "--save-icons exits with $status: $(cat "$work/out")"
wait_for 20 "--save-icons wrote no positions" grep -q 'notes.txt' "$positions"
grep -q 'say \\"hi\\" \\\\ there.txt' "$positions" || fail "the quoted name was not saved: $(cat "$positions")"

# Move the icon away (caja takes positions from the metadata when it starts).
caja -q >/dev/null 2>&1 || true
wait_for 10 "caja did not quit" desktop_down
gio set -t string "$notes" metadata::caja-icon-position 700,450
setsid caja --force-desktop -n >/dev/null 2>&1 &
wait_for 30 "caja did not come back" desktop_up

run --restore-icons
[ "$status" = 0 ] || fail "--restore-icons exits with $status: $(cat "$work/out")"
wait_for 30 "--restore-icons did not put notes.txt back at $saved (it is at $(position))" at "$saved"
wait_for 30 "caja did not run again after the restore" desktop_up
gio info -a metadata::emblems "$notes" | grep -q 'metadata::emblems: important' ||
    fail "another metadata attribute of the file was lost"

run --quit
[ "$status" = 0 ] || fail "--quit exits with $status"
set +e
wait "$lumora_pid"
status=$?
set -e
lumora_pid=""
[ "$status" = 0 ] || fail "lumora exited with $status"
echo "PASS"
