#!/usr/bin/env bash
# The parallax wallpaper on headless sway: the desktop's picture fills the desktop below a
# terminal that stays visible, and shifts as the pointer moves over the desktop. The picture is
# sway's own wallpaper (`output * bg`, shown by swaybg), which Lumora reads from swaybg.
#
# With the tilt on, so that Lumora draws each moving frame itself: a pan without tilt is a
# viewport source rectangle, and the pixman renderer of headless sway 1.7 (wlroots 0.15)
# scales by a source rectangle but ignores its offset, so a pan never shows there.
source "$(dirname "$0")/sway.sh" "$@"

# A steep horizontal ramp left of the terminal, flat elsewhere: the red value at (100, 100)
# tells how far the image has moved sideways (the motion spans a few dozen pixels).
image=$work/ramp.png
convert -size 60x720 xc:black \( -size 720x300 gradient:black-white -rotate -90 \) \
    -size 1240x720 xc:white +append +repage "$image"
chmod 644 "$image"
sway_start 'for_window [app_id="foot"] floating enable, resize set 400 300, move position 440 210' \
    "output * bg $image fill"
write_settings "{\"parallaxEnabled\": true, \"cornersEnabled\": false,
  \"perspective\": true,
  \"cursorEnabled\": false, \"showWindowAtLaunch\": false}"
spawn foot -o colors.background=00ff00 sleep 600
wait_until 10 "the terminal did not open" as_user swaymsg "[app_id=foot]" nop
lumora_start

red_at() { # FILE X Y
    pixel "$1" "$2" "$3" | cut -d, -f1
}
shown() { # the ramp around the terminal, the terminal green
    local f
    f=$(shot shown.png)
    [ "$(pixel "$f" 640 360)" = "0,255,0" ] || { echo "terminal pixel $(pixel "$f" 640 360)"; return 1; }
    local left right
    left=$(red_at "$f" 30 100) right=$(red_at "$f" 1180 100)
    [ "$((left - right))" -gt 50 ] || [ "$((right - left))" -gt 50 ] ||
        { echo "no ramp: $(pixel "$f" 30 100) ... $(pixel "$f" 1180 100)"; return 1; }
}
wait_until 20 "the wallpaper is not shown below the terminal" shown

as_user swaymsg seat seat0 cursor set 20 600 >/dev/null
echo -1 >"$work/last"
settled() { # the same red at (100, 100) in two screenshots a little apart
    local now
    now=$(red_at "$(shot left.png)" 100 100)
    [ "$now" = "$(cat "$work/last")" ] ||
        { echo "$now" >"$work/last"; sleep 0.3; echo "still moving"; return 1; }
}
wait_until 10 "the image did not come to rest" settled
before=$(cat "$work/last")
as_user swaymsg seat seat0 cursor set 1260 600 >/dev/null
moved() {
    local now
    now=$(red_at "$(shot right.png)" 100 100)
    [ "$((now - before))" -ge 4 ] || [ "$((before - now))" -ge 4 ] ||
        { echo "red at (100, 100) went from $before to $now"; return 1; }
}
wait_until 10 "the image did not shift when the pointer crossed the desktop" moved
[ "$(pixel "$(shot after.png)" 640 360)" = "0,255,0" ] || fail "the terminal is covered"
echo "parallax on sway: ok"
