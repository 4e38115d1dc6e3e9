#!/usr/bin/env bash
# Focus Dim without a compositing manager: lumora on a virtual desktop without picom, dim on,
# two windows. Nothing of Focus Dim is mapped (a translucent window would be drawn opaque black)
# and one log line says why; when picom starts the veils come; when it stops they go.
#   focus_dim_no_compositor.sh LUMORA_BINARY VIRTUAL_DESKTOP_SCRIPT
# shellcheck source=lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/lib.sh" "$@"

desktop_start --size 1280x800 --no-compositor

for window in "one 60x20+100+100" "two 60x20+400+250"; do
    read -r title geometry <<<"$window"
    spawn xterm_pid "$work/xterm-$title.log" xterm -T "$title" -geometry "$geometry"
done
wait_until 20 "window one did not appear" window_shown one
wait_until 20 "window two did not appear" window_shown two

printf '{"dimEnabled": true, "dimGrain": 30, "parallaxEnabled": false, "cursorEnabled": false,
 "cornersEnabled": false, "iconsAutoHide": false, "showWindowAtLaunch": false}\n' >"$settings"
text="Focus Dim needs a compositing manager (such as picom) to draw its veils."
lumora_start "no log line saying a compositor is needed" logged "$text"

veils() { # at least N veils mapped, or none with N = 0
    local n
    n=$(xdotool search --onlyvisible --name '^Lumora dim' 2>/dev/null | wc -l)
    if [ "$1" = 0 ]; then [ "$n" = 0 ]; else [ "$n" -ge "$1" ]; fi || { echo "$n veils mapped"; false; }
}
sleep 2 # veils mapped anyway would be there by now
check "Focus Dim mapped windows without a compositor" veils 0
[ "$(grep -cF "$text" "$work/lumora.log")" = 1 ] || fail "the line was logged more than once"

# A compositor starts: the veils come.
picom_pid=""
spawn picom_pid "$work/picom.log" picom --config /dev/null --backend xrender --no-fading-openclose
wait_until 20 "no veils after the compositor started" veils 2

# It stops: they go.
end_process "$picom_pid"
wait_until 20 "veils stayed after the compositor stopped" veils 0
lumora_running || fail "lumora ended during the test"
echo "focus_dim_no_compositor: ok"
