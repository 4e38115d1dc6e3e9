#!/usr/bin/env bash
# `lumora --save-icons` and `lumora --restore-icons` on a virtual desktop whose icons caja draws
# (positions kept as GVfs metadata, on a session bus of the test's own): save, move an icon,
# restore: it is back where it was saved, caja runs again, and another metadata attribute of the
# file is kept.
#   icons_caja.sh LUMORA_BINARY VIRTUAL_DESKTOP_SCRIPT
# shellcheck source=lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/lib.sh" "$@"
for p in caja gio dbus-daemon; do
    command -v "$p" >/dev/null || { echo "SKIP: $p is not installed"; exit 0; }
done

# caja's desktop runs in a session of its own (setsid): found by its window, ended at exit.
caja_pid() { xdotool search --classname '^desktop_window$' getwindowpid 2>/dev/null | head -1; }
caja_up() { [ -n "$(caja_pid)" ] || { echo "no caja desktop window"; false; }; }
caja_down() { [ -z "$(caja_pid)" ] || { echo "caja $(caja_pid) still has a desktop window"; false; }; }
caja_end() {
    local p
    p=$(caja_pid || true)
    if [ -n "$p" ]; then kill "$p" 2>/dev/null || true; fi
}
bus_pid=""
bus_end() { if [ -n "$bus_pid" ]; then kill "$bus_pid" 2>/dev/null || true; fi; }
at_exit caja_end
at_exit bus_end

export GSETTINGS_BACKEND=keyfile
mkdir -p "$HOME/Desktop"
for f in notes.txt 'say "hi" \ there.txt'; do echo x >"$HOME/Desktop/$f"; done
notes=$HOME/Desktop/notes.txt
cat >"$settings" <<'JSON'
{"parallaxEnabled": false, "cursorEnabled": false, "autoRestore": false,
 "showWindowAtLaunch": false, "migratedFromOldApps": true}
JSON
positions=$XDG_DATA_HOME/DesktopIcons/positions.json

export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
bus_pid=$(dbus-daemon --session --fork --print-pid --address="$DBUS_SESSION_BUS_ADDRESS")
position() { gio info -a metadata::caja-icon-position "$notes" | sed -n 's/^  metadata::caja-icon-position: //p'; }
placed() { [ -n "$(position)" ] || { echo "notes.txt has no position"; false; }; }
at() { [ "$(position)" = "$1" ] || { echo "notes.txt is at $(position)"; false; }; }
gio set -t string "$notes" metadata::emblems important

desktop_start --size 1280x800
setsid caja --force-desktop -n >/dev/null 2>&1 &
wait_until 30 "caja's desktop did not appear" caja_up
wait_until 20 "caja placed no icon" placed
saved=$(position)

lumora_start "lumora did not come up" listening

run_lumora --save-icons
[ "$status" = 0 ] || fail "--save-icons exits with $status: $(cat "$work/out")"
wait_until 20 "--save-icons wrote no positions" grep -q 'notes.txt' "$positions"
grep -q 'say \\"hi\\" \\\\ there.txt' "$positions" || fail "the quoted name was not saved: $(cat "$positions")"

# Move the icon away (caja takes positions from the metadata when it starts).
caja -q >/dev/null 2>&1 || true
wait_until 10 "caja did not quit" caja_down
gio set -t string "$notes" metadata::caja-icon-position 700,450
setsid caja --force-desktop -n >/dev/null 2>&1 &
wait_until 30 "caja did not come back" caja_up

run_lumora --restore-icons
[ "$status" = 0 ] || fail "--restore-icons exits with $status: $(cat "$work/out")"
wait_until 30 "--restore-icons did not put notes.txt back at $saved" at "$saved"
wait_until 30 "caja did not run again after the restore" caja_up
gio info -a metadata::emblems "$notes" | grep -q 'metadata::emblems: important' ||
    fail "another metadata attribute of the file was lost"

run_lumora --quit
[ "$status" = 0 ] || fail "--quit exits with $status"
lumora_ends_after "--quit"
[ "$status" = 0 ] || fail "lumora exited with $status"
echo "PASS"
