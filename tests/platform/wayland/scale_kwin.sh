#!/usr/bin/env bash
# Lumora on a headless KWin output at a fractional scale (1.5): the surfaces take the scale KWin
# prefers for them (wp_fractional_scale_v1), the corners are drawn into buffers of 1.5 pixels
# per logical pixel and shown at their logical size through the viewport, the wallpaper's image
# has at least 1.5 pixels for each logical pixel it covers, and the pointer (logical, from
# KWin's script) pans it the same at 1.5 as at 1: centred at the output's centre, by equal
# amounts either side. Read from Lumora's own protocol log (WAYLAND_DEBUG).
#   scale_kwin.sh LUMORA KWIN_TOOL TRAY_HOST
source "$(dirname "$0")/kwin.sh" "$@"
tray_host=$3
surfaces_log=$(dirname "$0")/surfaces_log.py

image=$work/wall.png
convert -size 1600x900 gradient:red-blue "$image"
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

kwin_start 1280 720 1 1.5
# A tray, so that Qt opens no window (its connection writes to the same log).
as_user "$tray_host" >"$work/tray.log" 2>&1 &
pids+=($!)
wait_until 10 "the tray host did not start" grep -q '^ready' "$work/tray.log"
write_settings '{"cornersEnabled": true, "cornersRadius": 24, "parallaxEnabled": true,
  "perspective": false, "cursorEnabled": false, "showWindowAtLaunch": false}'
pointer_to 640 360
LUMORA_WAYLAND_DEBUG=1 lumora_start

# judge PYTHON-EXPRESSION: the expression over Lumora's surfaces now (surfaces_log.py).
judge() { python3 "$surfaces_log" "$work/lumora.log" "$1"; }

wait_until 20 "KWin's preferred scale did not reach the surfaces" judge "p == [1.5]"
wait_until 20 "the corners are not drawn at 1.5 pixels per logical pixel" judge "
len(s['lumora-corners']) == 4 and drawn_at('lumora-corners', 1.5)"
wait_until 20 "the wallpaper's image is not sharp at 1.5" judge "
all(x['source'] and x['source'][2] >= 1.5 * x['dest'][0] - 1 and
    x['source'][3] >= 1.5 * x['dest'][1] - 1 for x in s['lumora-wallpaper'])"

# The pointer at the centre: the image centred; at either side: moved by as much each way.
wait_until 10 "the pointer at the centre, the wallpaper is not centred" judge "
max(map(abs, pan())) <= 1"
pointer_to 0 360
wait_until 10 "the pointer at the left edge did not pan the wallpaper" judge "abs(pan()[0]) > 8"
# Where it comes to rest.
settled() {
    local now
    now=$(judge "round(pan()[0], 1)")
    [ "$now" = "$(cat "$work/last" 2>/dev/null)" ] || { echo "$now" >"$work/last"; sleep 0.3; return 1; }
}
wait_until 10 "the wallpaper did not come to rest" settled
left=$(cat "$work/last")
pointer_to 1279 360
wait_until 10 "the pointer at the right edge, the pan is not the left one mirrored" judge "
abs(pan()[0] + $left) <= 1.5 and abs(pan()[1]) <= 1"
if grep -qi "x server\|xcb" "$work/lumora.log"; then fail "lumora reached for X"; fi
echo "scale 1.5 on KWin: ok"
