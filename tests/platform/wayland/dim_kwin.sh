#!/usr/bin/env bash
# Focus Dim on headless KWin: two overlapping white windows over a grey parallax wallpaper; the
# active one stays bright, also where it lies over the other, while the other and the desktop
# are dimmed to about half; the veils follow an activation; a click passes through a veil.
source "$(dirname "$0")/kwin.sh" "$@"
test_window=$3

image=$work/grey.png
convert -size 1400x800 xc:'#808080' "$image"
chmod 644 "$image"
kwin_start 1280 720
write_settings '{"dimEnabled": true, "dimIntensity": 50, "dimFadeMs": 0, "dimKeepApp": false,
  "dimColorHex": "000000", "parallaxEnabled": true, "customImage": "'"$image"'",
  "cornersEnabled": false, "cursorEnabled": false, "showWindowAtLaunch": false}'
spawn "$test_window" left ffffff
spawn "$test_window" right ffffff
wait_until 30 "the windows did not open" kwin_is 'workspace.clientList().length' 2
kwin_eval 'for (const c of workspace.clientList())
  c.frameGeometry = c.resourceClass == "left" ? {x: 100, y: 100, width: 600, height: 400}
                                              : {x: 500, y: 250, width: 600, height: 400};
workspace.activeClient = workspace.clientList().find(c => c.resourceClass == "right");'
active_is() { kwin_is 'workspace.activeClient ? workspace.activeClient.resourceClass : "none"' "$1"; }
wait_until 10 "the right window should be active" active_is right
pointer_to 1270 710
lumora_start

near() { [ "$1" -ge $(($2 - 12)) ] && [ "$1" -le $(($2 + 12)) ]; }
# expect_in NAME POINTS...: a screenshot, checked at points X,Y:what: "bright" (white), "dim"
# (white at half), "desktop" (the grey wallpaper at half).
expect_in() {
    local f point x y what v
    f=$(shot "$1") || return 1
    shift
    for point in "$@"; do
        x=${point%%,*} y=${point#*,}
        what=${y#*:} y=${y%%:*}
        v=$(pixel "$f" "$x" "$y" | cut -d, -f1)
        case $what in
        bright) near "$v" 255 ;;
        dim) near "$v" 128 ;;
        desktop) near "$v" 64 ;;
        esac || { echo "($x, $y) should be $what, is $v"; return 1; }
    done
}
# The overlap of the two windows is 500..700 x 250..500.
right_active() {
    expect_in right.png 300,200:dim 650,400:bright 900,600:bright 30,30:desktop 1200,100:desktop \
        120,120:dim
}
wait_until 20 "the right window should be bright, the left one and the desktop dimmed" right_active

kwin_eval 'workspace.activeClient = workspace.clientList().find(c => c.resourceClass == "left");'
start=$(now_us)
left_active() {
    expect_in left.png 300,200:bright 650,400:bright 900,600:dim 30,30:desktop 1080,630:dim
}
wait_until 10 "the veils did not follow the activation of the left window" left_active
echo "veils followed the activation in $((($(now_us) - start) / 1000)) ms (with the screenshots)"

# A click on the dimmed right window reaches it through its veil.
click 1000 600
wait_until 10 "the click did not reach the right window" active_is right
pointer_to 1270 710
wait_until 10 "the right window did not come bright again" right_active

if grep -qi "x server\|xcb" "$work/lumora.log"; then fail "lumora reached for X"; fi
echo "Focus Dim on KWin: ok"
