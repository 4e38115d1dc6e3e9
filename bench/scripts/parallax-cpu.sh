#!/usr/bin/env bash
# CPU use of the whole lumora process with the parallax wallpaper on, on a virtual desktop of its
# own (Xvfb, openbox, picom): over a stretch of continuous pointer motion and over a stretch at
# rest, each as % of one core. The X server's and the compositor's use over the same time are
# shown beside it (a moving wallpaper is composited on the server).
#   bench/scripts/parallax-cpu.sh [options]
#     --binary PATH     the lumora executable (default: build/src/app/lumora)
#     --seconds N       length of the stretch with motion (default 10)
#     --rest N          length of the stretch at rest (default 30: a clock tick is 10 ms)
#     --size WxH        the virtual screen (default 1920x1080)
#     --perspective     the perspective tilt on (default off)
#     --preset NAME     the motion preset (default: lumora's default)
#     --pcmanfm         pcmanfm manages the desktop (wallpaper and icons in one window): the
#                       wallpaper window lies above it with the icons cut out
# Settings live in a temporary $XDG_CONFIG_HOME; everything but the parallax is off (the cursor
# trail would move with the pointer too). A tray host runs, so the settings window stays closed. The pointer moves by XTest relative motion (xdotool
# mousemove_relative), the way a mouse does: a warp makes no raw motion.
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
name=parallax-cpu
# shellcheck source=cpu-common.sh
source "$here/bench/scripts/cpu-common.sh"
binary=$here/build/src/app/lumora
seconds=10
rest_seconds=30
size=1920x1080
perspective=false
preset=""
pcmanfm=0
while [ $# -gt 0 ]; do
    case "$1" in
    --binary) binary=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --rest) rest_seconds=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --perspective) perspective=true; shift ;;
    --preset) preset=$2; shift 2 ;;
    --pcmanfm) pcmanfm=1; shift ;;
    *) fail "unknown option $1" ;;
    esac
done
need_tools xdotool convert
width=${size%x*}
height=${size#*x}
start_desktop "$size"

# A wallpaper with detail everywhere, as a chosen image (no desktop settings to look it up in).
wallpaper=$cpu_state/wallpaper.jpg
convert -size 960x540 -seed 7 plasma:'#264653'-'#e9c46a' -blur 0x3 -resize "${width}x${height}!" \
    -quality 90 "$wallpaper"
write_settings "$(
    printf '{"parallaxEnabled": true, "perspective": %s, "customImage": "%s",' "$perspective" "$wallpaper"
    if [ -n "$preset" ]; then printf ' "preset": "%s",' "$preset"; fi
    printf ' "cursorEnabled": false, "cornersEnabled": false, "dimEnabled": false,'
    printf ' "iconsAutoHide": false, "showWindowAtLaunch": false}'
)"

if [ "$pcmanfm" = 1 ]; then
    need_tools pcmanfm
    # Its own home: a few icons, the same wallpaper, painted by pcmanfm.
    desk_home=$cpu_state/home
    mkdir -p "$desk_home/Desktop/Photos" "$desk_home/.config/pcmanfm/default"
    touch "$desk_home/Desktop/notes.txt" "$desk_home/Desktop/report.txt"
    printf '[*]\nwallpaper_mode=crop\nwallpaper_common=1\nwallpaper=%s\n' "$wallpaper" \
        >"$desk_home/.config/pcmanfm/default/desktop-items-0.conf"
    HOME=$desk_home XDG_CONFIG_HOME=$desk_home/.config DBUS_SESSION_BUS_ADDRESS=disabled: \
        pcmanfm --desktop >"$cpu_state/pcmanfm.log" 2>&1 &
    cpu_pids+=($!)
    sleep 3
fi

start_tray
xdotool mousemove $((width / 2)) $((height / 2))
start_lumora "$binary"
wait_window '^Lumora wallpaper$' 20
sleep 2 # the image's cross-fade and the springs settle

# Continuous motion: sweeps across the screen and back, 60 steps a second, in one xdotool
# process (its own CPU is not counted).
motion() {
    local steps=$((seconds * 60)) args=() i dx dy
    for ((i = 0; i < steps; i++)); do
        # 40 steps one way, 40 back; a slower vertical sweep on top.
        if (( (i / 40) % 2 == 0 )); then dx=$((width / 45)); else dx=$((-width / 45)); fi
        if (( (i / 90) % 2 == 0 )); then dy=$((height / 110)); else dy=$((-height / 110)); fi
        args+=(mousemove_relative -- "$dx" "$dy" sleep 0.0166)
    done
    xdotool mousemove $((width / 20)) $((height / 4))
    xdotool "${args[@]}"
}

moving=$(measure motion)
sleep 2 # the springs settle and the frame rate drops
resting=$(measure sleep "$rest_seconds")
still_running

desk=""
if [ "$pcmanfm" = 1 ]; then desk=", pcmanfm desktop"; fi
echo "parallax-cpu: $size, perspective $perspective${preset:+, preset $preset}$desk; $(load); % of one core"
report "pointer moving:" "$moving"
report "pointer at rest:" "$resting"
