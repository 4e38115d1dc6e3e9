#!/usr/bin/env bash
# lumora on a virtual desktop with picom and a temporary home:
#  1. a fast horizontal move (XTest relative motion) leaves copies of the cursor along its path
#     in a screenshot taken during the move, and the screen is as before once the trail expired;
#  2. slow back-and-forth swings leave dimEnabled alone, quick ones flip it in lumora.json;
#  3. SIGKILL while the trail module hides the cursor leaves the cursor visible (the X server
#     restores it): seen in the framebuffer file, which shows the cursor (screenshots do not).
#   cursor_trail_and_shake.sh LUMORA_BINARY VIRTUAL_DESKTOP_SCRIPT
set -euo pipefail
lumora=$1
vd=$2

work=$(mktemp -d /tmp/lumora-e2e-cursor.XXXXXX)
vd_pids=""
lumora_pid=""
mover_pid=""
cleanup() {
    if [ -n "$mover_pid" ]; then kill "$mover_pid" 2>/dev/null || true; fi
    if [ -n "$lumora_pid" ]; then kill -9 "$lumora_pid" 2>/dev/null || true; fi
    if [ -n "$vd_pids" ]; then bash "$vd" stop "$vd_pids"; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    # The screenshots stay for a look.
    local keep
    keep=$(mktemp -d /tmp/lumora-e2e-cursor-failed.XXXXXX)
    cp "$work"/*.png "$keep"/ 2>/dev/null || true
    echo "screenshots kept in $keep" >&2
    echo "--- lumora output:" >&2
    cat "$work/lumora.log" >&2 2>/dev/null || true
    exit 1
}

export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config
export LUMORA_LOG_STDERR=1
unset QT_QPA_PLATFORM
config=$XDG_CONFIG_HOME/lumora
settings=$config/lumora.json
mkdir -p "$config" "$work/fb"

eval "$(bash "$vd" start --size 1280x800 --fbdir "$work/fb")"
vd_pids=$LUMORA_VD_PIDS
export DISPLAY=$LUMORA_VD_DISPLAY
# A plain background, so that every copy of the cursor shows.
hsetroot -solid '#7090b0' >/dev/null 2>&1 || xsetroot -solid '#7090b0' 2>/dev/null || true

launch() {
    "$lumora" >"$work/lumora.log" 2>&1 &
    lumora_pid=$!
    local deadline=$((SECONDS + 30))
    until xdotool search --onlyvisible --name '^Lumora$' >/dev/null 2>&1; do
        kill -0 "$lumora_pid" 2>/dev/null || fail "lumora exited before its window appeared"
        [ $SECONDS -lt $deadline ] || fail "no window titled Lumora within 30 s"
        sleep 0.1
    done
    # Out of the way: the paths below must not hover over it.
    xdotool search --onlyvisible --name '^Lumora$' windowminimize >/dev/null 2>&1 || true
    sleep 1
}
stop_lumora() {
    kill -TERM "$lumora_pid" 2>/dev/null || true
    wait "$lumora_pid" 2>/dev/null || true
    lumora_pid=""
}
# shot NAME: the composed screen (no cursor) as PNG; band NAME: the strip the moves cross.
shot() { import -window root "$work/$1.png"; }
band() { convert "$work/$1.png" -crop 1280x120+0+600 +repage "$work/$1-band.png"; }
differing() { compare -metric AE "$work/$1" "$work/$2" null: 2>&1 || true; }
# moves DX DY COUNT PAUSE: COUNT relative moves of (DX, DY), PAUSE seconds apart, in one process.
moves() {
    local args=() i
    for ((i = 0; i < $3; i++)); do args+=(mousemove_relative -- "$1" "$2" sleep "$4"); done
    xdotool "${args[@]}"
}

# --- 1. the trail -----------------------------------------------------------------------------
cat >"$settings" <<'JSON'
{"cursorEnabled": true, "cursorTrailMs": 300, "cursorOpacity": 100, "cursorDrawSpeed": 5,
 "cursorHideWhenFast": false, "dimShake": true, "dimEnabled": false, "migratedFromOldApps": true}
JSON
launch
xdotool mousemove 100 660
sleep 0.5
shot before
band before
moves 20 0 50 0.01 &
mover_pid=$!
sleep 0.35
shot during
wait "$mover_pid" || true
mover_pid=""
sleep 1.5
shot after
band during
band after

# Copies along the path: changed pixels in many separate 40-pixel columns of the strip.
columns=0
for x in $(seq 0 40 1240); do
    convert "$work/before-band.png" -crop 40x120+$x+0 +repage "$work/b.png"
    convert "$work/during-band.png" -crop 40x120+$x+0 +repage "$work/d.png"
    n=$(differing b.png d.png)
    if [ "${n%%.*}" -gt 20 ] 2>/dev/null; then columns=$((columns + 1)); fi
done
[ "$columns" -ge 4 ] || fail "the screenshot during the move shows copies in $columns columns only"
left=$(differing before-band.png after-band.png)
[ "${left%%.*}" = 0 ] || fail "$left pixels still differ after the trail expired"

# --- 2. the shake -----------------------------------------------------------------------------
grep -Eq '"dimEnabled": false' "$settings" || fail "dimEnabled changed before any shake"
xdotool mousemove 400 300
sleep 0.3
for _ in 1 2 3 4 5 6; do # a reversal every 1.1 s: never four within 0.8 s
    moves 30 0 10 0.01
    sleep 1.1
    moves -30 0 10 0.01
    sleep 1.1
done
sleep 0.5
grep -Eq '"dimEnabled": false' "$settings" || fail "slow swings flipped dimEnabled"
sleep 1.5
for _ in 1 2 3 4; do # 300-pixel swings, a reversal every ~0.1 s
    moves 60 0 5 0.015
    moves -60 0 5 0.015
done
sleep 0.5
grep -Eq '"dimEnabled": true' "$settings" || fail "quick swings did not flip dimEnabled: $(cat "$settings")"
stop_lumora

# --- 3. SIGKILL while the cursor is hidden ------------------------------------------------------
cat >"$settings" <<'JSON'
{"cursorEnabled": true, "cursorOpacity": 0, "cursorHideWhenFast": true, "cursorHideSpeed": 5,
 "dimShake": false, "dimEnabled": false, "migratedFromOldApps": true}
JSON
launch
# The box the pointer shakes in, in the framebuffer (cursor drawn) and in a screenshot (never).
box=200x200+540+300
fbshot() { convert "xwd:$work/fb/Xvfb_screen0" -crop $box +repage "$work/$1.png"; }
boxshot() { import -window root -crop $box +repage "$work/$1.png"; }
xdotool mousemove 600 360
sleep 0.5
fbshot rest-fb
boxshot rest-shot
[ "$(differing rest-fb.png rest-shot.png)" != 0 ] || fail "the cursor does not show in the framebuffer"

# Round a square, so that the speed never drops at a turn.
(for _ in $(seq 1 300); do
    moves 30 0 3 0.008
    moves 0 30 3 0.008
    moves -30 0 3 0.008
    moves 0 -30 3 0.008
done) &
mover_pid=$!
sleep 1
# A loaded machine may stall the mover long enough for the cursor to show: a few tries.
hidden=1
for _ in $(seq 1 20); do
    fbshot moving-fb
    boxshot moving-shot
    hidden=$(differing moving-fb.png moving-shot.png)
    [ "${hidden%%.*}" = 0 ] && break
done
kill -9 "$lumora_pid"
wait "$lumora_pid" 2>/dev/null || true
lumora_pid=""
kill "$mover_pid" 2>/dev/null || true
wait "$mover_pid" 2>/dev/null || true
mover_pid=""
[ "${hidden%%.*}" = 0 ] || fail "the cursor was not hidden while moving fast ($hidden pixels)"
xdotool mousemove 600 360
sleep 0.5
fbshot killed-fb
boxshot killed-shot
[ "$(differing killed-fb.png killed-shot.png)" != 0 ] || fail "the cursor stays hidden after SIGKILL"
echo "PASS"
