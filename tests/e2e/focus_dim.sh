#!/usr/bin/env bash
# Focus Dim end to end: lumora on a virtual desktop with picom, two white windows and a light
# blue wallpaper, dim on at 50 % in black. Read back from the screen:
#   - the back window is about half grey, the front one white, the wallpaper half dimmed;
#   - a click on the back window makes it bright at once and dims the other;
#   - a click on the bare desktop (release on) brings the display back to full brightness until
#     another window comes forward;
#   - a window of an excluded class stays bright;
#   - a veil follows a window moved with xdotool.
#   focus_dim.sh LUMORA_BINARY VIRTUAL_DESKTOP_SCRIPT
# shellcheck source=lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/lib.sh" "$@"

# Wallpaper (128, 192, 255): dimmed by half in black it reads (64, 96, 128).
convert -size 1280x800 xc:'#80c0ff' "$work/wallpaper.png"
desktop_start --size 1280x800 --wallpaper "$work/wallpaper.png"

# A white window: an xterm with nothing visible in it.
white() { # title geometry [class]
    local extra=()
    if [ -n "${3:-}" ]; then extra=(-class "$3"); fi
    spawn xterm_pid "$work/xterm-$1.log" xterm -T "$1" -geometry "$2" -bg white -fg white -cr white -b 0 \
        -xrm 'XTerm*allowTitleOps: false' "${extra[@]}"
    wait_until 20 "window $1 did not appear" window_shown "$1"
}
activate() { xdotool search --name "^$1\$" windowactivate --sync >/dev/null; }
# Polls the colour at (x, y): what x y r g b tolerance.
becomes() { wait_until 5 "$1" color_near "${@:2}"; }
veils_shown() {
    local n
    n=$(xdotool search --onlyvisible --name '^Lumora dim$' 2>/dev/null | wc -l)
    [ "$n" -ge 2 ] || { echo "$n veils mapped"; false; }
}

# Window centres: back (100, 100) and front (500, 250), each about 400 x 260 pixels.
white back 66x20+100+100
white front 66x20+500+250
activate front
cat >"$settings" <<JSON
{"dimEnabled": true, "dimIntensity": 50, "dimColorHex": "000000", "dimFadeMs": 200,
 "dimReleaseOnDesktop": true, "dimExcluded": ["Bright"], "dimKeepApp": false,
 "parallaxEnabled": false, "cursorEnabled": false, "cornersEnabled": false,
 "iconsAutoHide": false, "showWindowAtLaunch": false}
JSON
lumora_start "no veils" veils_shown
# Without a tray the settings window opens once the tray's grace period is over: out of the way
# with it.
wait_until 20 "no settings window" window_shown Lumora
xdotool search --onlyvisible --name '^Lumora$' windowminimize --sync
activate front

backX=150 backY=200 frontX=700 frontY=380 wallX=1100 wallY=120
becomes "back window half grey" $backX $backY 128 128 128 14
becomes "front window white" $frontX $frontY 255 255 255 6
becomes "wallpaper half dimmed" $wallX $wallY 64 96 128 12

# A click on the back window: bright at once (no fade): the first read after the click shows
# it, without waiting. The other dims.
xdotool mousemove $backX $backY click 1
check "clicked window bright at once" color_near $backX $backY 255 255 255 6
becomes "the other window dimmed" $frontX $frontY 128 128 128 14

# A click on the bare desktop: the display is released.
xdotool mousemove $wallX $wallY click 1
becomes "released wallpaper" $wallX $wallY 128 192 255 6
becomes "released window" $frontX $frontY 255 255 255 6
# ... until another window comes forward.
activate front
becomes "dim again: wallpaper" $wallX $wallY 64 96 128 12
becomes "dim again: back window" $backX $backY 128 128 128 14

# An excluded class stays bright behind the front window.
white bright 30x10+900+500 Bright
activate front
becomes "front window bright again" $frontX $frontY 255 255 255 6
sleep 0.6 # a veil on the excluded window would have faded in (200 ms) by now
check "excluded window bright" color_near 980 560 255 255 255 6

# A veil follows a window moved with xdotool.
xdotool search --name '^back$' windowmove --sync 150 450
becomes "moved window still dimmed" 200 560 128 128 128 14
becomes "its old place shows the wallpaper" 150 130 64 96 128 12

lumora_running || fail "lumora ended during the test"
echo "focus_dim: ok"
