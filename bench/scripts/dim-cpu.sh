#!/usr/bin/env bash
# CPU use of the whole lumora process with Focus Dim on, on a virtual desktop of its own (Xvfb,
# openbox, picom) with 20 application windows (xterms): over a stretch with the pointer still and
# over a stretch in which one window is dragged across the screen, each as % of one core. The X
# server's and the compositor's use over the same time are shown beside it.
#   bench/scripts/dim-cpu.sh [options]
#     --binary PATH     the lumora executable (default: build/src/app/lumora)
#     --seconds N       length of each stretch (default 10)
#     --windows N       application windows (default 20)
#     --grain N         dimGrain (default 0: no grain veil)
#     --off             Focus Dim off: the same process and desktop without it, for comparison
# Settings live in a temporary $XDG_CONFIG_HOME; every other module is off. A tray host runs, so
# the settings window stays closed.
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
name=dim-cpu
# shellcheck source=cpu-common.sh
source "$here/bench/scripts/cpu-common.sh"
binary=$here/build/src/app/lumora
seconds=10
windows=20
grain=0
enabled=true
while [ $# -gt 0 ]; do
    case "$1" in
    --binary) binary=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --windows) windows=$2; shift 2 ;;
    --grain) grain=$2; shift 2 ;;
    --off) enabled=false; shift ;;
    *) fail "unknown option $1" ;;
    esac
done
need_tools xdotool xterm
start_desktop 1920x1080

for ((i = 0; i < windows; i++)); do
    xterm -T "dim-cpu-$i" -geometry "60x16+$((40 + 60 * (i % 20)))+$((30 + 25 * (i % 20)))" &
    cpu_pids+=($!)
done
deadline=$((SECONDS + 60))
until [ "$(xdotool search --onlyvisible --name '^dim-cpu-' 2>/dev/null | wc -l)" -ge "$windows" ]; do
    [ $SECONDS -lt $deadline ] || fail "the windows did not appear"
    sleep 0.2
done

write_settings "$(
    printf '{"dimEnabled": %s, "dimGrain": %s, "parallaxEnabled": false, "cursorEnabled": false,' \
        "$enabled" "$grain"
    printf ' "cornersEnabled": false, "iconsAutoHide": false, "showWindowAtLaunch": false}'
)"
start_tray
xdotool mousemove 1900 1060
start_lumora "$binary"
if [ "$enabled" = true ]; then wait_window '^Lumora dim$'; else sleep 3; fi
sleep 3 # fades end

# A window behind the front one dragged by its title bar, 30 steps a second.
drag() {
    local steps=$((seconds * 30)) args=() i
    local win
    win=$(xdotool search --name '^dim-cpu-3$' | head -1)
    eval "$(xdotool getwindowgeometry --shell "$win")"
    xdotool mousemove $((X + 40)) $((Y - 8)) mousedown 1
    for ((i = 0; i < steps; i++)); do
        if (( (i / 60) % 2 == 0 )); then args+=(mousemove_relative -- 6 2 sleep 0.033);
        else args+=(mousemove_relative -- -6 -2 sleep 0.033); fi
    done
    xdotool "${args[@]}"
    xdotool mouseup 1
}

resting=$(measure sleep "$seconds")
dragging=$(measure drag)
xdotool mousemove 1900 1060
sleep 1
still_running

echo "dim-cpu: 1920x1080, $windows windows, Focus Dim $enabled, grain $grain; $(load); % of one core"
report "pointer still:" "$resting"
report "dragging a window:" "$dragging"
