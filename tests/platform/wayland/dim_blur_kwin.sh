#!/usr/bin/env bash
# Focus Dim's blur on headless KWin with its blur effect on: the desktop behind the veils is
# blurred (a checkerboard wallpaper loses its edges), the active window is neither dimmed nor
# blurred.
source "$(dirname "$0")/kwin.sh" "$@"
test_window=$3
blur=${4:-20}

image=$work/checks.png
convert -size 1400x800 pattern:checkerboard -scale 400% "$image"
chmod 644 "$image"
mkdir -p "$home/.config"
printf '[Plugins]\nblurEnabled=true\n' >"$home/.config/kwinrc"
chown -R "$user:" "$home/.config"
kwin_start 1280 720
write_settings '{"dimEnabled": true, "dimIntensity": 50, "dimFadeMs": 0, "dimBlur": '"$blur"',
  "dimKeepApp": false, "parallaxEnabled": true, "customImage": "'"$image"'",
  "cornersEnabled": false, "cursorEnabled": false, "showWindowAtLaunch": false}'
spawn "$test_window" right ffffff
wait_until 30 "the window did not open" kwin_is 'workspace.clientList().length' 1
kwin_eval 'const c = workspace.clientList()[0];
c.frameGeometry = {x: 500, y: 250, width: 600, height: 400};
workspace.activeClient = c;'
pointer_to 1270 710
lumora_start

# The spread of the grey levels in a 120 x 120 square of the desktop, in 1/1000: about 48
# unblurred, under 10 blurred.
spread() {
    convert "$1" -crop 120x120+1130+40 -colorspace gray -format "%[fx:int(1000*standard_deviation)]" info:
}
blurred() {
    local f s
    f=$(shot blur.png) || return 1
    s=$(spread "$f")
    [ "$s" -le 20 ] || { echo "the desktop's spread is $s/1000"; return 1; }
    [ "$(pixel "$f" 800 450)" = "255,255,255" ] || { echo "the window is $(pixel "$f" 800 450)"; return 1; }
}
wait_until 20 "the desktop is not blurred behind the veils, or the window is" blurred

if grep -qi "x server\|xcb" "$work/lumora.log"; then fail "lumora reached for X"; fi
echo "Focus Dim's blur on KWin: ok"
