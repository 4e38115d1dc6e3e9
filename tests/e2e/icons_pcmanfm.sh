#!/usr/bin/env bash
# lumora on a virtual desktop whose icons pcmanfm draws, with a temporary home:
#  1. auto-hide on with a 2 s delay: the icons vanish (their pixels show the wallpaper), a click
#     on the bare desktop brings them back, and they vanish again 2 s later;
#  2. the saved positions (positions.json, "savedDisplays" of this display) are restored 8 s
#     after start: every icon is back where it was saved, pcmanfm's own settings kept;
#  3. with autoRestore on, a monitor layout change away (a second monitor) and back restores
#     them by itself after the icons were moved in between.
# With "no-compositor" as third argument the desktop has no compositor (the covers are opaque and
# appear at once) and only step 1 runs. With "colour" pcmanfm shows its plain colour, with no
# picture and no root background, and only step 1 runs.
#   icons_pcmanfm.sh LUMORA_BINARY VIRTUAL_DESKTOP_SCRIPT [no-compositor|colour]
# shellcheck source=lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/lib.sh" "$@"
vd_options=()
only_autohide=0
mode=crop
if [ "${3:-}" = no-compositor ]; then
    vd_options=(--no-compositor)
    only_autohide=1
elif [ "${3:-}" = colour ]; then
    mode=color
    only_autohide=1
fi
command -v pcmanfm >/dev/null || { echo "SKIP: pcmanfm is not installed"; exit 0; }

export DBUS_SESSION_BUS_ADDRESS=disabled:
mkdir -p "$HOME/Desktop" "$XDG_CONFIG_HOME/pcmanfm/default" "$XDG_DATA_HOME/DesktopIcons"
for f in notes.txt 'say "hi" \ there.txt'; do echo x >"$HOME/Desktop/$f"; done
pcfile=$XDG_CONFIG_HOME/pcmanfm/default/desktop-items-0.conf
# A one-colour picture: pcmanfm paints it and publishes it as the root background, which is
# where the covers take their picture from. In colour mode the same colour is all pcmanfm shows:
# the covers take it from pcmanfm's desktop window.
convert -size 1280x800 xc:'#204060' "$HOME/wall.png"
pcsettings="[*]
wallpaper_mode=$mode
wallpaper_common=1
wallpaper=$HOME/wall.png
desktop_bg=#204060
desktop_fg=#ffffff
show_trash=0
show_documents=0
show_mounts=0"
# The icons start away from where they were saved.
printf '%s\n\n[notes.txt]\nx=20\ny=400\n\n[say "hi" \\ there.txt]\nx=20\ny=550\n' "$pcsettings" >"$pcfile"
cat >"$XDG_DATA_HOME/DesktopIcons/positions.json" <<'JSON'
{
  "notes.txt": [20, 100],
  "say \"hi\" \\ there.txt": [20, 250],
  "deleted since.txt": [10, 10]
}
JSON
cat >"$settings" <<'JSON'
{"parallaxEnabled": false, "cursorEnabled": false, "iconsAutoHide": true, "iconsDelay": 2.0,
 "iconsFadeMs": 150.0, "autoRestore": true, "savedDisplays": ["0-0-0"],
 "showWindowAtLaunch": false, "migratedFromOldApps": true}
JSON

desktop_start --size 1280x800 "${vd_options[@]}"
pcmanfm_start

# The icons lie in the left column, clear of the settings window that opens at launch. An 80x60
# box at (x, y) shows an icon when more than 3 % of it is not the desktop colour.
icon_at() {
    screen_read box "$1" "$2" 80 60
    local share
    share=$(other_than box 32 64 96)
    [ "$share" -gt 3 ] || { echo "($1, $2): $share % icon pixels"; false; }
}
bare_at() {
    screen_read box "$1" "$2" 80 60
    local share
    share=$(other_than box 32 64 96)
    [ "$share" = 0 ] || { echo "($1, $2): $share % icon pixels"; false; }
}
# The icons are hidden while nothing happens: a click on the bare desktop shows them for 2 s.
shown_at() {
    xdotool mousemove 1200 780 click 1
    wait_until 1 "no icon after a click on the desktop" icon_at "$1" "$2"
}

wait_until 15 "pcmanfm shows no icon at (20, 400) before lumora starts" icon_at 40 410
lumora_start "lumora did not come up" listening

# 1. Auto-hide: the icons go at once (covered by the wallpaper), a desktop click brings them
#    back, 2 s later they go again.
wait_until 20 "the icons did not vanish" bare_at 40 410
xdotool mousemove 1200 780 click 1
wait_until 3 "a click on the bare desktop did not bring the icons back" icon_at 40 410
wait_until 5 "the icons did not vanish again after the delay" bare_at 40 410
echo "auto-hide: OK"
if [ "$only_autohide" = 1 ]; then
    lumora_stop TERM
    echo "PASS"
    exit 0
fi

# 2. Automatic restore 8 s after start (this display is the saved arrangement).
wait_until 20 "the saved positions were not restored" grep -q '^y=100$' "$pcfile"
grep -q '^desktop_bg=#204060$' "$pcfile" || fail "pcmanfm's settings were lost: $(cat "$pcfile")"
grep -q 'deleted since' "$pcfile" && fail "an item deleted since the save was written"
wait_until 15 "notes.txt is not back at (20, 100)" shown_at 40 110
wait_until 5 "the quoted name is not back at (20, 250)" shown_at 40 260
echo "restore at start: OK"

# 3. A layout change away (a second monitor), icons moved, and back: restored by itself.
xrandr --setmonitor VIRT-1 "640/254x800/286+0+0" screen >/dev/null
xrandr --setmonitor VIRT-2 "640/254x800/286+640+0" none >/dev/null
sleep 8 # the arrangement is not the saved one: nothing runs
sed -i 's/^y=100$/y=650/' "$pcfile"
kill "$(pcmanfm_pid)"
wait_until 10 "pcmanfm did not quit" pcmanfm_down
pcmanfm_start
xrandr --delmonitor VIRT-2 >/dev/null
xrandr --delmonitor VIRT-1 >/dev/null
wait_until 40 "the icons were not restored after the displays came back" grep -q '^y=100$' "$pcfile"
wait_until 15 "notes.txt is not back at (20, 100) after the displays came back" shown_at 40 110
echo "restore after a layout change: OK"

lumora_stop TERM
echo "PASS"
