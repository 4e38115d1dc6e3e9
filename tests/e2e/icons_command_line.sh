#!/usr/bin/env bash
# `lumora --save-icons` and `lumora --restore-icons` handed to the running instance, on a
# virtual desktop whose icons pcmanfm draws (automatic restore off, so that only the commands
# move anything): save, move the icons, restore: every icon is back where it was saved, and
# pcmanfm's own settings are kept.
#   icons_command_line.sh LUMORA_BINARY VIRTUAL_DESKTOP_SCRIPT
# shellcheck source=lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/lib.sh" "$@"
command -v pcmanfm >/dev/null || { echo "SKIP: pcmanfm is not installed"; exit 0; }

export DBUS_SESSION_BUS_ADDRESS=disabled:
mkdir -p "$HOME/Desktop" "$XDG_CONFIG_HOME/pcmanfm/default"
for f in notes.txt 'say "hi" \ there.txt'; do echo x >"$HOME/Desktop/$f"; done
pcfile=$XDG_CONFIG_HOME/pcmanfm/default/desktop-items-0.conf
printf '[*]\nwallpaper_mode=color\ndesktop_bg=#204060\nshow_trash=0\nshow_documents=0\nshow_mounts=0\n\n[notes.txt]\nx=300\ny=100\n\n[say "hi" \\ there.txt]\nx=300\ny=300\n' >"$pcfile"
cat >"$settings" <<'JSON'
{"parallaxEnabled": false, "cursorEnabled": false, "autoRestore": false,
 "showWindowAtLaunch": false, "migratedFromOldApps": true}
JSON
positions=$XDG_DATA_HOME/DesktopIcons/positions.json

desktop_start --size 1280x800
pcmanfm_start

# The instance answers once it runs.
lumora_start "lumora did not come up" listening

run_lumora --save-icons
[ "$status" = 0 ] || fail "--save-icons exits with $status: $(cat "$work/out")"
wait_until 20 "--save-icons wrote no positions" grep -q 'notes.txt' "$positions"
grep -q 'say \\"hi\\" \\\\ there.txt' "$positions" || fail "the quoted name was not saved: $(cat "$positions")"

# Move both icons away (pcmanfm takes positions from its file when its desktop restarts).
kill "$(pcmanfm_pid)"
wait_until 10 "pcmanfm did not quit" pcmanfm_down
sed -i 's/^x=300$/x=700/' "$pcfile"
pcmanfm_start
grep -q '^x=300$' "$pcfile" && fail "the icons were not moved"

run_lumora --restore-icons
[ "$status" = 0 ] || fail "--restore-icons exits with $status: $(cat "$work/out")"
both_back() { [ "$(grep -c '^x=300$' "$pcfile")" = 2 ] || { grep -E '^(\[|x=)' "$pcfile" | xargs; false; }; }
wait_until 30 "--restore-icons did not put the icons back" both_back
grep -q '^desktop_bg=#204060$' "$pcfile" || fail "pcmanfm's settings were lost: $(cat "$pcfile")"

run_lumora --quit
[ "$status" = 0 ] || fail "--quit exits with $status"
lumora_ends_after "--quit"
[ "$status" = 0 ] || fail "lumora exited with $status"
echo "PASS"
