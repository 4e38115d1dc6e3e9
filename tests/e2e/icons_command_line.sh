#!/usr/bin/env bash
# `lumora --save-icons` and `lumora --restore-icons` handed to the running instance, on a
# virtual desktop whose icons pcmanfm draws (automatic restore off, so that only the commands
# move anything): save, move the icons, restore: every icon is back where it was saved, and
# pcmanfm's own settings are kept.
#   icons_command_line.sh LUMORA_BINARY VIRTUAL_DESKTOP_SCRIPT
set -euo pipefail
lumora=$1
vd=$2
command -v pcmanfm >/dev/null || { echo "SKIP: pcmanfm is not installed"; exit 0; }

work=$(mktemp -d /tmp/lumora-e2e.XXXXXX)
vd_pids=""
lumora_pid=""
desktop_pid() { xdotool search --class '^Pcmanfm$' getwindowpid 2>/dev/null | head -1; }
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
export DBUS_SESSION_BUS_ADDRESS=disabled:
unset QT_QPA_PLATFORM
mkdir -p "$HOME/Desktop" "$XDG_CONFIG_HOME/lumora" "$XDG_CONFIG_HOME/pcmanfm/default" \
    "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
for f in notes.txt 'say "hi" \ there.txt'; do echo x >"$HOME/Desktop/$f"; done
pcfile=$XDG_CONFIG_HOME/pcmanfm/default/desktop-items-0.conf
printf '[*]\nwallpaper_mode=color\ndesktop_bg=#204060\nshow_trash=0\nshow_documents=0\nshow_mounts=0\n\n[notes.txt]\nx=300\ny=100\n\n[say "hi" \\ there.txt]\nx=300\ny=300\n' >"$pcfile"
cat >"$XDG_CONFIG_HOME/lumora/lumora.json" <<'JSON'
{"parallaxEnabled": false, "cursorEnabled": false, "autoRestore": false,
 "showWindowAtLaunch": false, "migratedFromOldApps": true}
JSON
positions=$XDG_DATA_HOME/DesktopIcons/positions.json

eval "$(bash "$vd" start --size 1280x800)"
vd_pids=$LUMORA_VD_PIDS
export DISPLAY=$LUMORA_VD_DISPLAY
setsid pcmanfm --desktop >/dev/null 2>&1 &
wait_for 20 "pcmanfm's desktop did not appear" desktop_up

"$lumora" >"$work/lumora.log" 2>&1 &
lumora_pid=$!
# The instance answers once it runs.
wait_for 30 "lumora did not come up" test -S "$XDG_RUNTIME_DIR/lumora-${DISPLAY#:}.socket"

run --save-icons
[ "$status" = 0 ] || fail "--save-icons exits with $status: $(cat "$work/out")"
wait_for 20 "--save-icons wrote no positions" grep -q 'notes.txt' "$positions"
grep -q 'say \\"hi\\" \\\\ there.txt' "$positions" || fail "the quoted name was not saved: $(cat "$positions")"

# Move both icons away (pcmanfm takes positions from its file when its desktop restarts).
kill "$(desktop_pid)"
wait_for 10 "pcmanfm did not quit" desktop_down
sed -i 's/^x=300$/x=700/' "$pcfile"
setsid pcmanfm --desktop >/dev/null 2>&1 &
wait_for 20 "pcmanfm did not come back" desktop_up
grep -q '^x=300$' "$pcfile" && fail "the icons were not moved"

run --restore-icons
[ "$status" = 0 ] || fail "--restore-icons exits with $status: $(cat "$work/out")"
both_back() { [ "$(grep -c '^x=300$' "$pcfile")" = 2 ]; }
wait_for 30 "--restore-icons did not put the icons back" both_back
grep -q '^desktop_bg=#204060$' "$pcfile" || fail "pcmanfm's settings were lost: $(cat "$pcfile")"

run --quit
[ "$status" = 0 ] || fail "--quit exits with $status"
set +e
wait "$lumora_pid"
status=$?
set -e
lumora_pid=""
[ "$status" = 0 ] || fail "lumora exited with $status"
echo "PASS"
