#!/usr/bin/env bash
# CPU time of the whole lumora process while the pointer moves fast for a while (the cursor trail
# drawing about 100 copies), with the X server's and the compositor's share over the same time,
# and then at rest, where the trail's frame timer is stopped and nothing should wake the program
# at all. On a virtual desktop of its own (Xvfb, openbox, picom) with a temporary home; the
# pointer is moved by XTest relative motion.
#   bench/scripts/cursor-cpu.sh [options]
#     --binary PATH     the lumora executable (default: build/src/app/lumora)
#     --seconds N       length of each stretch (default 10)
#     --shake           the shake gesture on as well (it watches the same motion)
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
name=cursor-cpu
# shellcheck source=cpu-common.sh
source "$here/bench/scripts/cpu-common.sh"
binary=$here/build/src/app/lumora
seconds=10
shake=false
while [ $# -gt 0 ]; do
    case "$1" in
    --binary) binary=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --shake) shake=true; shift ;;
    *) fail "unknown option $1" ;;
    esac
done
need_tools xdotool
start_desktop 1920x1080

# The trail only: the cursor stays visible, the other modules are off.
write_settings "{\"cursorEnabled\": true, \"cursorTrailMs\": 100, \"cursorHideWhenFast\": false,
 \"parallaxEnabled\": false, \"cornersEnabled\": false, \"dimEnabled\": false, \"dimShake\": $shake,
 \"showWindowAtLaunch\": false, \"migratedFromOldApps\": true}"
start_tray
xdotool mousemove 200 500
start_lumora "$binary"
sleep 4

# Fast: 40 pixels every 10 ms (about 4000 pixels/s, minus xdotool's own overhead), back and
# forth across the screen, in one xdotool process per sweep.
sweep() {
    local args=() i
    for ((i = 0; i < 38; i++)); do args+=(mousemove_relative -- "$1" 0 sleep 0.01); done
    xdotool "${args[@]}"
}
moving() {
    local end=$((SECONDS + seconds))
    while [ $SECONDS -lt $end ]; do sweep 40; sweep -40; done
}

fast=$(measure moving)
sleep 1 # the trail fades and the timer stops
resting=$(measure sleep "$seconds")
still_running

echo "cursor-cpu: 1920x1080, trail 100 ms, shake $shake; $(load); % of one core"
report "moving fast:" "$fast"
report "at rest:" "$resting"
echo "  (a 60 Hz frame timer at rest would wake it 60 times a second)"
