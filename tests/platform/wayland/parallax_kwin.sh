#!/usr/bin/env bash
# The parallax wallpaper on headless KWin: the desktop's picture, read from Plasma's settings,
# fills the desktop below an application window that stays visible, and shifts as the pointer
# moves over the desktop (KWin's pointer reaches Lumora through its KWin script). Without the
# tilt, so the pan is a viewport source rectangle that KWin scales and places.
source "$(dirname "$0")/kwin.sh" "$@"
test_window=$3

# A steep horizontal ramp at the left, flat elsewhere: the red value at (100, 100) tells how
# far the image has moved sideways.
image=$work/ramp.png
convert -size 60x720 xc:black \( -size 720x300 gradient:black-white -rotate -90 \) \
    -size 1240x720 xc:white +append +repage "$image"
chmod 644 "$image"
cat >"$home/.config/plasma-org.kde.plasma.desktop-appletsrc" <<END
[Containments][1]
lastScreen=0
plugin=org.kde.desktopcontainment
wallpaperplugin=org.kde.image

[Containments][1][Wallpaper][org.kde.image][General]
Image=file://$image
END
chown "$user:" "$home/.config/plasma-org.kde.plasma.desktop-appletsrc"

kwin_start
write_settings '{"parallaxEnabled": true, "cornersEnabled": false, "perspective": false,
  "cursorEnabled": false, "showWindowAtLaunch": false}'
spawn "$test_window" green 00ff00
wait_until 10 "the window did not open" kwin_is 'workspace.clientList().length' 1
kwin_eval 'workspace.clientList()[0].frameGeometry = {x: 440, y: 210, width: 400, height: 300};'
lumora_start

red_at() { # FILE X Y
    pixel "$1" "$2" "$3" | cut -d, -f1
}
shown() { # the ramp around the window, the window green
    local f
    f=$(shot shown.png)
    [ "$(pixel "$f" 640 360)" = "0,255,0" ] || { echo "window pixel $(pixel "$f" 640 360)"; return 1; }
    local left right
    left=$(red_at "$f" 30 100) right=$(red_at "$f" 1180 100)
    [ "$((left - right))" -gt 50 ] || [ "$((right - left))" -gt 50 ] ||
        { echo "no ramp: $(pixel "$f" 30 100) ... $(pixel "$f" 1180 100)"; return 1; }
}
wait_until 20 "the wallpaper is not shown below the window" shown

pointer_to 20 600
echo -1 >"$work/last"
settled() { # the same red at (100, 100) in two screenshots a little apart
    local now
    now=$(red_at "$(shot left.png)" 100 100)
    [ "$now" = "$(cat "$work/last")" ] ||
        { echo "$now" >"$work/last"; sleep 0.3; echo "still moving"; return 1; }
}
wait_until 10 "the image did not come to rest" settled
before=$(cat "$work/last")
pointer_to 1260 600
moved() {
    local now
    now=$(red_at "$(shot right.png)" 100 100)
    [ "$((now - before))" -ge 4 ] || [ "$((before - now))" -ge 4 ] ||
        { echo "red at (100, 100) went from $before to $now"; return 1; }
}
wait_until 10 "the image did not shift when the pointer crossed the desktop" moved
[ "$(pixel "$(shot after.png)" 640 360)" = "0,255,0" ] || fail "the window is covered"
echo "parallax on KWin: ok"
