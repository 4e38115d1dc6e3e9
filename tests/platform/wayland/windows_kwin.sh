#!/usr/bin/env bash
# The window list and the pointer on headless KWin, from Lumora's KWin script: two windows with
# their frames and the active one, the activation moved by a KWin script, the pointer following
# a pointer move, a minimised window and one on another virtual desktop hidden, a closed one
# gone, a call from another program than KWin refused; Lumora's script unloaded when it quits,
# and a script left by a killed Lumora replaced at the next start.
#   windows_kwin.sh LUMORA KWIN_TOOL TEST_WINDOW WINDOW_LIST_PROBE
source "$(dirname "$0")/kwin.sh" "$@"
test_window=$3
probe=$4

kwin_start
spawn "$test_window" left ffffff "Left window"
spawn "$test_window" right ff0000 "Right window"
wait_until 10 "the windows did not open" kwin_is 'workspace.clientList().length' 2
kwin_eval 'for (const c of workspace.clientList()) {
  c.frameGeometry = c.resourceClass == "left" ? {x: 0, y: 0, width: 600, height: 500}
                                              : {x: 640, y: 100, width: 600, height: 500};
}
workspace.activeClient = workspace.clientList().find(c => c.resourceClass == "right");'
left_pid=$(kwin_query 'workspace.clientList().find(c => c.resourceClass == "left").pid')
right_pid=$(kwin_query 'workspace.clientList().find(c => c.resourceClass == "right").pid')

as_user "$probe" 100 >"$work/list.jsonl" 2>"$work/lumora.log" &
pids+=($!)
lumora_pid=$!

# list_is PYTHON-CONDITION: the probe's last line, as `l` (windows by app id in `w`), meets it.
list_is() {
    python3 - "$work/list.jsonl" "$1" <<'PY'
import json, sys
lines = open(sys.argv[1]).read().splitlines()
l = json.loads(lines[-1]) if lines else {"windows": [], "pointer": [0, 0]}
w = {x["app"]: x for x in l["windows"]}
ok = eval("(" + sys.argv[2] + ")")
if not ok: print(json.dumps(l)[:600])
sys.exit(0 if ok else 1)
PY
}

wait_until 15 "the window list does not show both windows with their frames" list_is "
set(w) == {'left', 'right'}
and (w['left']['x'], w['left']['y'], w['left']['w'], w['left']['h']) == (0, 0, 600, 500)
and (w['right']['x'], w['right']['y'], w['right']['w'], w['right']['h']) == (640, 100, 600, 500)
and w['right']['active'] and not w['left']['active'] and w['left']['title'] == 'Left window'
and w['left']['onScreen'] and w['right']['onScreen']
and w['left']['pid'] == $left_pid and l['front'] == $right_pid
and [x['app'] for x in l['windows']] == ['right', 'left']"

kwin_eval 'workspace.activeClient = workspace.clientList().find(c => c.resourceClass == "left");'
wait_until 10 "the left window was activated, the list did not follow" list_is "
w['left']['active'] and not w['right']['active'] and l['front'] == $left_pid
and [x['app'] for x in l['windows']] == ['left', 'right']"

# The pointer in AppKit coordinates: y up from the output's bottom (720 high).
pointer_to 100 200
wait_until 10 "the pointer moved to (100, 200), Lumora did not follow" list_is "
l['pointer'] == [100, 520]"
pointer_to 1000 700
wait_until 10 "the pointer moved to (1000, 700), Lumora did not follow" list_is "
l['pointer'] == [1000, 20]"

# Only KWin may call Lumora's object.
probe_bus=$(as_user busctl --user list --no-legend | awk '$3 ~ /^wayland_window/ {print $1; exit}')
[ -n "$probe_bus" ] || fail "the probe is not on the session bus"
if as_user busctl --user call "$probe_bus" /org/lumora/KWinTracker org.lumora.KWinTracker \
    Windows s '[]' >/dev/null 2>&1; then
    fail "Lumora took a window list from a program that is not KWin"
fi
list_is "set(w) == {'left', 'right'}" >/dev/null || fail "a refused call changed the list"
grep -q "which is not KWin, was refused" "$work/lumora.log" || fail "the refusal was not logged"

kwin_eval 'workspace.clientList().find(c => c.resourceClass == "right").minimized = true;'
wait_until 10 "the minimised window is not listed as hidden, last" list_is "
not w['right']['onScreen'] and w['left']['onScreen']
and [x['app'] for x in l['windows']] == ['left', 'right']"

# On another virtual desktop: listed, not on screen; shown once that desktop is current.
as_user busctl --user call org.kde.KWin /VirtualDesktopManager org.kde.KWin.VirtualDesktopManager \
    createDesktop us 1 Two
kwin_eval 'const c = workspace.clientList().find(c => c.resourceClass == "right");
c.minimized = false;
c.desktop = 2;'
wait_until 10 "the window on desktop 2 is not listed as hidden" list_is "
not w['right']['onScreen'] and w['left']['onScreen']"
kwin_eval 'workspace.currentDesktop = 2;'
wait_until 10 "desktop 2 shown, the list did not follow" list_is "
w['right']['onScreen'] and not w['left']['onScreen']
and [x['app'] for x in l['windows']] == ['right', 'left']"

kill "$left_pid"
wait_until 10 "the closed window is still listed" list_is "set(w) == {'right'}"
stop "$lumora_pid"
lumora_pid=""

# The program: its script is loaded while it runs, unloaded when it quits; a killed one's script
# is replaced at the next start.
loaded() {
    [ "$(as_user busctl --user call org.kde.KWin /Scripting org.kde.kwin.Scripting \
        isScriptLoaded s lumora-window-tracker)" = "b true" ]
}
write_settings '{"parallaxEnabled": false, "cornersEnabled": false, "cursorEnabled": false,
  "showWindowAtLaunch": false}'
lumora_start
wait_until 15 "lumora did not load its KWin script" loaded
# lumora itself, below runuser.
killed=$(program_pid "$lumora_pid" lumora) || fail "no lumora process below $lumora_pid"
shell=$lumora_pid
lumora_pid="" # it ends with lumora
kill -KILL "$killed"
wait_until 10 "the killed lumora is still there" sh -c "! kill -0 $killed 2>/dev/null"
stop "$shell"
loaded || fail "the killed lumora's script should still be loaded"
lumora_start
wait_until 15 "the second lumora did not take KWin's windows" \
    grep -q "come from KWin" "$work/lumora.log"
grep -q "KWin offers no window list" "$work/lumora.log" && fail "the second lumora's script was refused"
second=$(program_pid "$lumora_pid" lumora) || fail "no lumora process below $lumora_pid"
# Lumora takes commands a moment after it has loaded its script.
wait_until 15 "lumora --quit did not reach lumora" as_user "$lumora" --quit
lumora_pid=""
wait_until 15 "lumora did not end" sh -c "! kill -0 $second 2>/dev/null"
loaded && fail "lumora quit and left its script loaded"
[ ! -e "$run/lumora-kwin-script.js" ] || fail "lumora quit and left its script file"
echo PASS
