#!/usr/bin/env bash
# The window list on headless sway, from sway's IPC: two terminals with their frames (title bars
# included) and the focused one active, the focus moved by swaymsg, one full screen, one on
# another workspace, a closed window gone, and the desktop hit test beside a floating window.
#   windows_sway.sh LUMORA VIRTUAL_POINTER WINDOW_LIST_PROBE
source "$(dirname "$0")/sway.sh" "$@"
probe=$3

sway_start "default_border normal 2"
spawn foot --app-id left sleep 600
wait_until 10 "the left terminal did not open" as_user swaymsg "[app_id=left]" nop
spawn foot --app-id right sleep 600
wait_until 10 "the right terminal did not open" as_user swaymsg "[app_id=right]" nop

# A desktop-level window of the probe's own stands for the parallax wallpaper; the hit test is
# asked at two points.
as_user "$probe" 100 --wallpaper --hit 200,200 --hit 900,500 >"$work/list.jsonl" 2>"$work/lumora.log" &
pids+=($!)
lumora_pid=$!

# list_is PYTHON-CONDITION: the probe's last line, as `l` (windows by app id in `w`), meets it.
list_is() {
    python3 - "$work/list.jsonl" "$1" <<'PY'
import json, sys
lines = open(sys.argv[1]).read().splitlines()
l = json.loads(lines[-1]) if lines else {"windows": []}
w = {x["app"]: x for x in l["windows"]}
ok = eval("(" + sys.argv[2] + ")")
if not ok: print(json.dumps(l)[:600])
sys.exit(0 if ok else 1)
PY
}
pid_of() { as_user swaymsg -t get_tree | python3 -c '
import json, sys
def walk(n):
    if n.get("app_id") == sys.argv[1]: print(n["pid"]); return True
    return any(walk(c) for c in n.get("nodes", []) + n.get("floating_nodes", []))
walk(json.load(sys.stdin))' "$1"; }
# number_of APP: the window number the probe's last line gives the window.
number_of() { tail -n1 "$work/list.jsonl" | python3 -c '
import json, sys
print(next(x["number"] for x in json.load(sys.stdin)["windows"] if x["app"] == sys.argv[1]))' "$1"; }
left_pid=$(pid_of left)
right_pid=$(pid_of right)

# Side by side on the 1280x720 output, title bars included; the right one, opened last, has the
# focus and is the front application.
wait_until 15 "the window list does not show both terminals with their frames" list_is "
set(w) == {'left', 'right'}
and (w['left']['x'], w['left']['y'], w['left']['w'], w['left']['h']) == (0, 0, 640, 720)
and (w['right']['x'], w['right']['y'], w['right']['w'], w['right']['h']) == (640, 0, 640, 720)
and w['right']['active'] and not w['left']['active']
and w['left']['onScreen'] and w['right']['onScreen']
and w['left']['pid'] == $left_pid and l['front'] == $right_pid
and l['hits'] == [False, False] and l['spaceChanges'] == 0"

left_number=$(number_of left)
as_user swaymsg "[app_id=left]" focus >/dev/null
wait_until 10 "the focus moved to the left terminal, the list did not follow" list_is "
w['left']['active'] and not w['right']['active'] and l['front'] == $left_pid
and w['left']['number'] == $left_number"

# Full screen: the window covers the output in front of the others, which sway hides (what the
# parallax's pause looks for).
as_user swaymsg "[app_id=left]" fullscreen enable >/dev/null
wait_until 10 "the full-screen terminal does not cover the output in front" list_is "
l['windows'][0]['app'] == 'left' and l['windows'][0]['layer'] == 0
and (w['left']['x'], w['left']['y'], w['left']['w'], w['left']['h']) == (0, 0, 1280, 720)
and not w['right']['onScreen']"
as_user swaymsg "[app_id=left]" fullscreen disable >/dev/null
wait_until 10 "after full screen, the terminals are not back side by side" list_is "
w['left']['w'] == 640 and w['right']['onScreen']"

# A window on another workspace is listed, not on screen; back on the first, it is hidden. The
# switch is announced once.
as_user swaymsg workspace 2 >/dev/null
spawn foot --app-id other sleep 600
wait_until 10 "the terminal on workspace 2 is not listed on screen" list_is "
w['other']['onScreen'] and not w['left']['onScreen'] and w['other']['active']
and l['spaceChanges'] == 1"
as_user swaymsg workspace 1 >/dev/null
wait_until 10 "back on workspace 1, the list does not show it" list_is "
w['left']['onScreen'] and not w['other']['onScreen'] and w['left']['active']
and [x['app'] for x in l['windows']][-1] == 'other'"

as_user swaymsg "[app_id=right]" kill >/dev/null
wait_until 10 "the closed terminal is still listed" list_is "
'right' not in w and (w['left']['x'], w['left']['w']) == (0, 1280) and l['connected']"
# On an empty workspace, a floating window: the desktop hit test finds the bare desktop beside
# it, not over it.
as_user swaymsg workspace 3 >/dev/null
spawn foot --app-id float sleep 600
wait_until 10 "the floating terminal did not open" as_user swaymsg "[app_id=float]" nop
as_user swaymsg "[app_id=float]" floating enable, resize set 400 300, move position 100 100 >/dev/null
wait_until 10 "the hit test does not tell the floating window from the bare desktop" list_is "
(w['float']['x'], w['float']['y']) == (100, 100) and w['float']['onScreen']
and not w['left']['onScreen'] and l['hits'] == [False, True]"

echo "tree reads: $(tail -n1 "$work/list.jsonl" | python3 -c 'import json,sys; l=json.load(sys.stdin); print(l["trees"], "for", l["events"], "events;", l["treeBytes"], "bytes,", round(l["parseMicroseconds"]), "us each")')"
echo PASS
