#!/usr/bin/env bash
# Rounded corners on headless KWin: black in the four corners of both outputs and nowhere else,
# a click in a corner reaches the window below it; Lumora uses no X server. (KWin's virtual
# outputs are fixed at its start: no output is added or removed here.)
#   corners_kwin.sh LUMORA KWIN_TOOL TEST_WINDOW [SCALE]   outputs at SCALE (1), fractional too
source "$(dirname "$0")/kwin.sh" "$@"
test_window=$3
scale=${4:-1}
# An output's size in the screenshots, in pixels.
pw=$(python3 -c "print(round(1280 * $scale))")
ph=$(python3 -c "print(round(720 * $scale))")
# 6 points in from a corner (6 x SCALE pixels) lies outside a 24-point curve: black when the
# corner is drawn at the output's scale; 12 pixels in lies inside the curve at scale 1 and 1.5.
pc=$(python3 -c "print(int(6 * $scale))")

kwin_start 1280 720 2 "$scale"
write_settings '{"cornersEnabled": true, "cornersRadius": 24, "parallaxEnabled": false,
  "cursorEnabled": false, "showWindowAtLaunch": false}'
# Two white windows side by side on the first output; the right one, opened last, is active.
spawn "$test_window" left ffffff
spawn "$test_window" right ffffff
wait_until 10 "the windows did not open" kwin_is 'workspace.clientList().length' 2
kwin_eval 'for (const c of workspace.clientList()) {
  c.frameGeometry = {x: c.resourceClass == "left" ? 0 : 640, y: 0, width: 640, height: 720};
}
workspace.activeClient = workspace.clientList().find(c => c.resourceClass == "right");'
# The second output shows the bare desktop: a white window over it as well.
spawn "$test_window" second ffffff
wait_until 10 "the third window did not open" kwin_is 'workspace.clientList().length' 3
kwin_eval 'const c = workspace.clientList().find(c => c.resourceClass == "second");
c.frameGeometry = {x: 1280, y: 0, width: 1280, height: 720};
workspace.activeClient = workspace.clientList().find(c => c.resourceClass == "right");'
active='workspace.activeClient ? workspace.activeClient.resourceClass : "none"'
wait_until 10 "the right window should be active" kwin_is "$active" right
lumora_start

corners_black() { # FILE X0 WIDTH HEIGHT
    local f=$1 x0=$2 w=$3 h=$4 p
    for p in "0 0" "$((w - 1)) 0" "0 $((h - 1))" "$((w - 1)) $((h - 1))" "2 2" "$((w - 3)) $((h - 3))" \
        "$pc $pc" "$((w - 1 - pc)) $((h - 1 - pc))"; do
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
inside_curve() { # FILE X0: 12 pixels in from the top-left corner, the window shows
    [ "$(pixel "$1" $(($2 + 12)) 12)" != "0,0,0" ] || { echo "pixel $(($2 + 12)),12 is black"; return 1; }
}
check_outputs() {
    local f
    f=$(shot screen.png) && corners_black "$f" 0 "$pw" "$ph" && only_corners "$f" 0 "$pw" "$ph" &&
        corners_black "$f" "$pw" "$pw" "$ph" && only_corners "$f" "$pw" "$pw" "$ph" &&
        inside_curve "$f" 0 && inside_curve "$f" "$pw"
}
wait_until 20 "no black corners on both outputs" check_outputs

# A click in the top-left corner, on the corner's surface, goes to the left window.
click 3 3
wait_until 10 "the click in the corner did not reach the left window" kwin_is "$active" left

if grep -qi "x server\|xcb" "$work/lumora.log"; then fail "lumora reached for X"; fi
echo "corners on KWin at scale $scale: ok"
