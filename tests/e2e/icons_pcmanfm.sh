#!/usr/bin/env bash
# lumora on a virtual desktop whose icons pcmanfm draws, with a temporary home:
#  1. auto-hide on with a 2 s delay: the icons vanish (their pixels show the wallpaper), a click
#     on the bare desktop brings them back, and they vanish again 2 s later;
#  2. the saved positions (positions.json, "savedDisplays" of this display) are restored 8 s
#     after start: every icon is back where it was saved, pcmanfm's own settings kept;
#  3. with autoRestore on, a monitor layout change away (a second monitor) and back restores
#     them by itself after the icons were moved in between.
# With "no-compositor" as third argument the desktop has no compositor (the covers are opaque and
# appear at once) and only step 1 runs.
#   icons_pcmanfm.sh LUMORA_BINARY VIRTUAL_DESKTOP_SCRIPT [no-compositor]
set -euo pipefail
lumora=$1
vd=$2
vd_options=()
only_autohide=0
if [ "${3:-}" = no-compositor ]; then
    vd_options=(--no-compositor)
    only_autohide=1
fi
command -v pcmanfm >/dev/null || { echo "SKIP: pcmanfm is not installed"; exit 0; }

work=$(mktemp -d /tmp/lumora-e2e-icons.XXXXXX)
vd_pids=""
lumora_pid=""
desktop_pid() { xdotool search --class '^Pcmanfm$' getwindowpid 2>/dev/null | head -1; }
desktop_up() { [ -n "$(desktop_pid)" ]; }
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

export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config
export XDG_DATA_HOME=$HOME/.local/share
export LUMORA_LOG_STDERR=1
export DBUS_SESSION_BUS_ADDRESS=disabled:
unset QT_QPA_PLATFORM
mkdir -p "$HOME/Desktop" "$XDG_CONFIG_HOME/lumora" "$XDG_CONFIG_HOME/pcmanfm/default" \
    "$XDG_DATA_HOME/DesktopIcons"
for f in notes.txt 'say "hi" \ there.txt'; do echo x >"$HOME/Desktop/$f"; done
pcfile=$XDG_CONFIG_HOME/pcmanfm/default/desktop-items-0.conf
# A one-colour picture: pcmanfm paints it and publishes it as the root background, which is
# where the covers take their picture from.
convert -size 1280x800 xc:'#204060' "$HOME/wall.png"
settings="[*]
wallpaper_mode=crop
wallpaper_common=1
wallpaper=$HOME/wall.png
desktop_bg=#204060
desktop_fg=#ffffff
show_trash=0
show_documents=0
show_mounts=0"
# The icons start away from where they were saved.
printf '%s\n\n[notes.txt]\nx=20\ny=400\n\n[say "hi" \\ there.txt]\nx=20\ny=550\n' "$settings" >"$pcfile"
cat >"$XDG_DATA_HOME/DesktopIcons/positions.json" <<'JSON'
{
  "notes.txt": [20, 100],
  "say \"hi\" \\ there.txt": [20, 250],
  "deleted since.txt": [10, 10]
}
JSON
cat >"$XDG_CONFIG_HOME/lumora/lumora.json" <<'JSON'
{"parallaxEnabled": false, "cursorEnabled": false, "iconsAutoHide": true, "iconsDelay": 2.0,
 "iconsFadeMs": 150.0, "autoRestore": true, "savedDisplays": ["0-0-0"],
 "showWindowAtLaunch": false, "migratedFromOldApps": true}
JSON

eval "$(bash "$vd" start --size 1280x800 "${vd_options[@]}")"
vd_pids=$LUMORA_VD_PIDS
export DISPLAY=$LUMORA_VD_DISPLAY
setsid pcmanfm --desktop >/dev/null 2>&1 &
deadline=$((SECONDS + 20))
until [ -n "$(desktop_pid)" ]; do
    [ $SECONDS -lt $deadline ] || fail "pcmanfm's desktop did not appear"
    sleep 0.2
done

# The icons lie in the left column, clear of the settings window that opens at launch.
# Share of the pixels of a 80x60 box at (x, y) that differ from the desktop colour.
drawn() {
    import -window root -crop "80x60+$1+$2" -depth 8 txt:- 2>/dev/null |
        awk 'NR > 1 { n++; if ($3 != "#204060") d++ } END { printf "%d", (n ? 100 * d / n : -1) }'
}
wait_for() { # wait_for SECONDS DESCRIPTION COMMAND...
    local limit=$1 what=$2
    shift 2
    local end=$((SECONDS + limit))
    until "$@"; do
        [ $SECONDS -lt $end ] || fail "$what"
        if [ -n "$lumora_pid" ]; then kill -0 "$lumora_pid" 2>/dev/null || fail "lumora exited"; fi
        sleep 0.2
    done
}
icon_at() { [ "$(drawn "$1" "$2")" -gt 3 ]; }
bare_at() { [ "$(drawn "$1" "$2")" -eq 0 ]; }
# The icons are hidden while nothing happens: a click on the bare desktop shows them for 2 s.
shown_at() {
    xdotool mousemove 1200 780 click 1
    sleep 0.5
    icon_at "$1" "$2"
}

wait_for 15 "pcmanfm shows no icon at (20, 400) before lumora starts" icon_at 40 410
"$lumora" >"$work/lumora.log" 2>&1 &
lumora_pid=$!

# 1. Auto-hide: the icons go at once (covered by the wallpaper), a desktop click brings them
#    back, 2 s later they go again.
wait_for 20 "the icons did not vanish" bare_at 40 410
xdotool mousemove 1200 780 click 1
wait_for 3 "a click on the bare desktop did not bring the icons back" icon_at 40 410
wait_for 5 "the icons did not vanish again after the delay" bare_at 40 410
echo "auto-hide: OK"
if [ "$only_autohide" = 1 ]; then
    kill -TERM "$lumora_pid"
    wait "$lumora_pid" || fail "lumora did not end cleanly"
    lumora_pid=""
    echo "PASS"
    exit 0
fi

# 2. Automatic restore 8 s after start (this display is the saved arrangement).
wait_for 20 "the saved positions were not restored" \
    grep -q '^y=100$' "$pcfile"
grep -q '^desktop_bg=#204060$' "$pcfile" || fail "pcmanfm's settings were lost: $(cat "$pcfile")"
grep -q 'deleted since' "$pcfile" && fail "an item deleted since the save was written"
wait_for 15 "notes.txt is not back at (20, 100)" shown_at 40 110
wait_for 5 "the quoted name is not back at (20, 250)" shown_at 40 260
echo "restore at start: OK"

# 3. A layout change away (a second monitor), icons moved, and back: restored by itself.
xrandr --setmonitor VIRT-1 "640/254x800/286+0+0" screen >/dev/null
xrandr --setmonitor VIRT-2 "640/254x800/286+640+0" none >/dev/null
sleep 8 # the arrangement is not the saved one: nothing runs
sed -i 's/^y=100$/y=650/' "$pcfile"
kill "$(desktop_pid)"
setsid pcmanfm --desktop >/dev/null 2>&1 &
wait_for 20 "pcmanfm did not come back" desktop_up
xrandr --delmonitor VIRT-2 >/dev/null
xrandr --delmonitor VIRT-1 >/dev/null
wait_for 40 "the icons were not restored after the displays came back" \
    grep -q '^y=100$' "$pcfile"
wait_for 15 "notes.txt is not back at (20, 100) after the displays came back" shown_at 40 110
echo "restore after a layout change: OK"

kill -TERM "$lumora_pid"
wait "$lumora_pid" || fail "lumora did not end cleanly"
lumora_pid=""
echo "PASS"
