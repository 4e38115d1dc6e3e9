#!/usr/bin/env bash
# Rounded corners on headless sway: black in the four corners of every output and nowhere
# else, clicks in a corner reach the window below, an output added gets corners and one
# removed leaves Lumora running; Lumora uses no X server.
source "$(dirname "$0")/sway.sh" "$@"

sway_start
write_settings '{"cornersEnabled": true, "cornersRadius": 24, "parallaxEnabled": false,
  "cursorEnabled": false, "showWindowAtLaunch": false}'
# Two white terminals side by side; the right one, opened last, has the focus.
spawn foot --app-id left -o colors.background=ffffff sleep 600
wait_until 10 "the left terminal did not open" as_user swaymsg "[app_id=left]" nop
spawn foot --app-id right -o colors.background=ffffff sleep 600
wait_until 10 "the right terminal did not open" as_user swaymsg "[app_id=right]" nop
lumora_start

corners_black() { # FILE WIDTH HEIGHT
    local f=$1 w=$2 h=$3 p
    for p in "0 0" "$((w - 1)) 0" "0 $((h - 1))" "$((w - 1)) $((h - 1))" "2 2" "$((w - 3)) $((h - 3))"; do
        # shellcheck disable=SC2086
        [ "$(pixel "$f" $p)" = "0,0,0" ] || { echo "pixel $p is $(pixel "$f" $p)"; return 1; }
    done
}
only_corners() { # FILE WIDTH HEIGHT: edges' middles and the centre are not black
    local f=$1 w=$2 h=$3 p
    for p in "$((w / 4)) 0" "0 $((h / 2))" "$((w - 1)) $((h / 2))" "$((w / 4)) $((h - 1))" "$((w / 4)) $((h / 2))"; do
        # shellcheck disable=SC2086
        [ "$(pixel "$f" $p)" != "0,0,0" ] || { echo "pixel $p is black"; return 1; }
    done
}
check_output() { # OUTPUT WIDTH HEIGHT
    local f
    f=$(shot "$1.png" "$1") && corners_black "$f" "$2" "$3" && only_corners "$f" "$2" "$3"
}
wait_until 20 "no black corners on HEADLESS-1" check_output HEADLESS-1 1280 720

# A click in the top-left corner, on the corner's surface, goes to the left terminal.
focused() { as_user swaymsg -t get_tree | python3 -c '
import json, sys
def walk(n):
    if n.get("focused"): print(n.get("app_id")); return True
    return any(walk(c) for c in n.get("nodes", []) + n.get("floating_nodes", []))
walk(json.load(sys.stdin))'; }
[ "$(focused)" = right ] || fail "the right terminal should have the focus, not $(focused)"
as_user swaymsg seat seat0 cursor set 3 3 >/dev/null
as_user swaymsg seat seat0 cursor press button1 >/dev/null
as_user swaymsg seat seat0 cursor release button1 >/dev/null
wait_until 5 "the click in the corner did not reach the left terminal" test "$(focused)" = left
# The pointer, drawn into the screenshots, away from the corners.
as_user swaymsg seat seat0 cursor set 640 360 >/dev/null

# A second output gets its corners; removing it leaves Lumora running with its corners.
as_user swaymsg create_output >/dev/null
as_user swaymsg -- output HEADLESS-2 mode --custom 800x600 position 1280 0 >/dev/null
wait_until 20 "no black corners on the added output" check_output HEADLESS-2 800 600
# sway 1.8 unplugs a headless output; 1.7 can only disable it, which removes it as well.
as_user swaymsg output HEADLESS-2 unplug >/dev/null 2>&1 ||
    as_user swaymsg output HEADLESS-2 disable >/dev/null
sleep 1 # shows that nothing happens: Lumora must not end when an output goes
kill -0 "$lumora_pid" 2>/dev/null || fail "lumora ended when an output was removed"
wait_until 10 "HEADLESS-1 lost its corners after the removal" check_output HEADLESS-1 1280 720

if grep -qi "x server\|xcb" "$work/lumora.log"; then fail "lumora reached for X"; fi
echo "corners on sway: ok"
