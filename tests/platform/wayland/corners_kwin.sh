#!/usr/bin/env bash
# Rounded corners on headless KWin: black in the four corners of both outputs and nowhere else,
# a click in a corner reaches the window below it; Lumora uses no X server. (KWin's virtual
# outputs are fixed at its start: no output is added or removed here.)
source "$(dirname "$0")/kwin.sh" "$@"
test_window=$3

kwin_start 1280 720 2
write_settings '{"cornersEnabled": true, "cornersRadius": 24, "parallaxEnabled": false,
  "cursorEnabled": false, "showWindowAtLaunch": false}'
# Two white windows side by side on the first output; the right one, opened last, is active.
spawn "$test_window" left ffffff
spawn "$test_window" right ffffff
window_count() { [ "$(kwin_query 'workspace.clientList().length')" = 2 ]; }
wait_until 10 "the windows did not open" window_count
kwin_eval 'for (const c of workspace.clientList()) {
  c.frameGeometry = {x: c.resourceClass == "left" ? 0 : 640, y: 0, width: 640, height: 720};
}
workspace.activeClient = workspace.clientList().find(c => c.resourceClass == "right");'
# The second output shows the bare desktop: a white window over it as well.
spawn "$test_window" second ffffff
wait_until 10 "the third window did not open" test "$(kwin_query 'workspace.clientList().length')" = 3
kwin_eval 'const c = workspace.clientList().find(c => c.resourceClass == "second");
c.frameGeometry = {x: 1280, y: 0, width: 1280, height: 720};
workspace.activeClient = workspace.clientList().find(c => c.resourceClass == "right");'
active() { kwin_query 'workspace.activeClient ? workspace.activeClient.resourceClass : "none"'; }
wait_until 5 "the right window should be active" test "$(active)" = right
lumora_start

corners_black() { # FILE X0 WIDTH HEIGHT
    local f=$1 x0=$2 w=$3 h=$4 p
    for p in "0 0" "$((w - 1)) 0" "0 $((h - 1))" "$((w - 1)) $((h - 1))" "2 2" "$((w - 3)) $((h - 3))"; do
        set -- $p
        [ "$(pixel "$f" $((x0 + $1)) "$2")" = "0,0,0" ] ||
            { echo "pixel $((x0 + $1)),$2 is $(pixel "$f" $((x0 + $1)) "$2")"; return 1; }
    done
}
only_corners() { # FILE X0 WIDTH HEIGHT: edges' middles and the centre are not black
    local f=$1 x0=$2 w=$3 h=$4 p
    for p in "$((w / 4)) 0" "0 $((h / 2))" "$((w - 1)) $((h / 2))" "$((w / 4)) $((h - 1))" "$((w / 4)) $((h / 2))"; do
        set -- $p
        [ "$(pixel "$f" $((x0 + $1)) "$2")" != "0,0,0" ] || { echo "pixel $((x0 + $1)),$2 is black"; return 1; }
    done
}
check_outputs() {
    local f
    f=$(shot screen.png) && corners_black "$f" 0 1280 720 && only_corners "$f" 0 1280 720 &&
        corners_black "$f" 1280 1280 720 && only_corners "$f" 1280 1280 720
}
wait_until 20 "no black corners on both outputs" check_outputs

# A click in the top-left corner, on the corner's surface, goes to the left window.
click 3 3
wait_until 5 "the click in the corner did not reach the left window" test "$(active)" = left

if grep -qi "x server\|xcb" "$work/lumora.log"; then fail "lumora reached for X"; fi
echo "corners on KWin: ok"
