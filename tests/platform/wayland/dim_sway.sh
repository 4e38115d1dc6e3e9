#!/usr/bin/env bash
# Focus Dim on headless sway: two overlapping white terminals on a grey parallax wallpaper; the
# focused one stays bright, also where it lies over the other, while the other and the desktop
# are dimmed to about half; the veils follow the focus to the other terminal; clicks pass
# through the veils; Focus Dim switched on again dims the wallpaper again (above it).
source "$(dirname "$0")/sway.sh" "$@"

image=$work/grey.png
convert -size 1400x800 xc:'#808080' "$image"
chmod 644 "$image"
sway_start "output * bg #000000 solid_color" \
    'for_window [app_id="left"] floating enable, resize set 600 400, move position 100 100' \
    'for_window [app_id="right"] floating enable, resize set 600 400, move position 500 250'
write_settings '{"dimEnabled": true, "dimIntensity": 50, "dimFadeMs": 0, "dimKeepApp": false,
  "dimColorHex": "000000", "parallaxEnabled": true, "customImage": "'"$image"'",
  "cornersEnabled": false, "cursorEnabled": false, "showWindowAtLaunch": false}'
spawn foot --app-id left -o colors.background=ffffff sleep 600
wait_until 10 "the left terminal did not open" as_user swaymsg "[app_id=left]" nop
spawn foot --app-id right -o colors.background=ffffff sleep 600
wait_until 10 "the right terminal did not open" as_user swaymsg "[app_id=right]" nop
# The pointer, drawn into the screenshots, out of the way.
as_user swaymsg seat seat0 cursor set 1270 710 >/dev/null
lumora_start

# The red channel of a pixel.
red() { pixel "$1" "$2" "$3" | cut -d, -f1; }
# near VALUE TARGET: within 12 of it.
near() { [ "$1" -ge $(($2 - 12)) ] && [ "$1" -le $(($2 + 12)) ]; }
# expect FILE POINTS...: checks the named points, given as X,Y:what: "bright" (white), "dim"
# (white at half), "desktop" (the grey wallpaper at half) and "wallpaper" (the grey itself).
expect() {
    local f=$1 point x y what v
    shift
    for point in "$@"; do
        x=${point%%,*}
        y=${point#*,}
        what=${y#*:}
        y=${y%%:*}
        v=$(red "$f" "$x" "$y")
        case $what in
        bright) near "$v" 255 ;;
        dim) near "$v" 128 ;;
        desktop) near "$v" 64 ;;
        wallpaper) near "$v" 128 ;;
        esac || { echo "($x, $y) should be $what, is $v"; return 1; }
    done
}
# expect_in NAME POINTS...: a screenshot, then expect.
expect_in() {
    local f
    f=$(shot "$1") && shift && expect "$f" "$@"
}
# The right terminal (500..1100 x 250..650) has the focus and lies over the left one
# (100..700 x 100..500); the overlap is 500..700 x 250..500. Sway's windows are square: so are
# their veils, to the corner pixel.
right_focused() {
    local f
    f=$(shot right.png) && expect "$f" 300,200:dim 650,400:bright 900,600:bright 30,30:desktop \
        1200,100:desktop 300,600:desktop 101,101:dim 690,260:bright
}
wait_until 20 "the right terminal should be bright, the left one and the desktop dimmed" \
    right_focused

# The focus moves to the left terminal (sway raises it): the veils follow.
as_user swaymsg "[app_id=left] focus" >/dev/null
start=$(now_us)
left_focused() {
    local f
    f=$(shot left.png) && expect "$f" 300,200:bright 650,400:bright 900,600:dim 30,30:desktop \
        1098,648:dim 120,120:bright
}
wait_until 10 "the veils did not follow the focus to the left terminal" left_focused
echo "veils followed the focus in $((($(now_us) - start) / 1000)) ms (with the screenshots)"

# A click on the dimmed right terminal reaches it through its veil.
as_user swaymsg seat seat0 cursor set 1000 600 >/dev/null
as_user swaymsg seat seat0 cursor press button1 >/dev/null
as_user swaymsg seat seat0 cursor release button1 >/dev/null
as_user swaymsg seat seat0 cursor set 1270 710 >/dev/null
wait_until 10 "the click did not bring the right terminal bright again" right_focused

# Off and on again: the new desktop veil lies above the wallpaper that is already there.
as_user "$lumora" --toggle dim >/dev/null
wait_until 10 "Focus Dim did not go off" expect_in off.png 30,30:wallpaper 300,200:bright
as_user "$lumora" --toggle dim >/dev/null
wait_until 10 "Focus Dim switched on again does not dim the wallpaper" right_focused

if grep -qi "x server\|xcb" "$work/lumora.log"; then fail "lumora reached for X"; fi
echo "Focus Dim on sway: ok"
