#!/usr/bin/env bash
# lumora on a virtual desktop with picom and a temporary home:
#  1. a fast horizontal move (XTest relative motion) leaves copies of the cursor along its path
#     in a screenshot taken during the move, and the screen is as before once the trail expired;
#  2. slow back-and-forth swings leave dimEnabled alone, quick ones flip it in lumora.json;
#  3. SIGKILL while the trail module hides the cursor leaves the cursor visible (the X server
#     restores it): seen in the framebuffer file, which shows the cursor (screenshots do not).
#   cursor_trail_and_shake.sh LUMORA_BINARY VIRTUAL_DESKTOP_SCRIPT
# shellcheck source=lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/lib.sh" "$@"

mkdir -p "$work/fb"
desktop_start --size 1280x800 --fbdir "$work/fb"
# A plain background, so that every copy of the cursor shows.
hsetroot -solid '#7090b0' >/dev/null 2>&1 || xsetroot -solid '#7090b0' 2>/dev/null || true

launch() {
    lumora_start "no window titled Lumora" window_shown Lumora
    # Out of the way: the paths below must not hover over it.
    xdotool search --onlyvisible --name '^Lumora$' windowminimize --sync >/dev/null 2>&1 || true
    wait_until 10 "the settings window stays mapped" window_hidden Lumora
}
# moves DX DY COUNT PAUSE: COUNT relative moves of (DX, DY), PAUSE seconds apart, in one process.
moves() {
    local args=() i
    for ((i = 0; i < $3; i++)); do args+=(mousemove_relative -- "$1" "$2" sleep "$4"); done
    xdotool "${args[@]}"
}

# --- 1. the trail -----------------------------------------------------------------------------
cat >"$settings" <<'JSON'
{"cursorEnabled": true, "cursorTrailMs": 150, "cursorOpacity": 100, "cursorDrawSpeed": 5,
 "cursorHideWhenFast": false, "dimShake": true, "dimEnabled": false, "migratedFromOldApps": true}
JSON
launch
# The strip the moves cross: 120 rows from y = 600.
band() { screen_read "$1" 0 600 1280 120; }
xdotool mousemove 100 660
at_rest() { # the strip reads the same twice in a row: no trail of the jump there is left
    band before
    band again
    local n
    n=$(differing before again)
    [ "$n" = 0 ] || { echo "$n pixels changed between two reads"; false; }
}
wait_until 5 "the strip never came to rest" at_rest

# Copies along the path: changed pixels in many separate 40-pixel columns of the strip.
copies() {
    band during
    local n=0 count
    for count in $(differing before during 40); do
        if [ "$count" -gt 20 ]; then n=$((n + 1)); fi
    done
    [ "$n" -ge 4 ] || { echo "copies in $n columns"; false; }
}
# The pointer runs back and forth along the strip until the copies are seen: a single pass
# takes half a second, and on a loaded machine the screen reads may all fall after its trail
# has gone.
sweep() {
    while [ ! -e "$work/stop" ]; do
        moves 20 0 50 0.01
        moves -20 0 50 0.01
    done
}
mover_pid=""
spawn mover_pid "$work/mover.log" sweep
wait_until 10 "no copies of the cursor along its path during the move" copies
touch "$work/stop"
wait "$mover_pid" || true
expired() {
    band after
    local n
    n=$(differing before after)
    [ "$n" = 0 ] || { echo "$n pixels differ from the strip before the move"; false; }
}
wait_until 5 "the trail did not expire" expired

# --- 2. the shake -----------------------------------------------------------------------------
check "dimEnabled changed before any shake" setting_is dimEnabled false
xdotool mousemove 400 300
sleep 0.3 # keeps the jump apart from the swings
for _ in 1 2 3 4 5 6; do # a reversal every 1.1 s: never four within 0.8 s
    moves 30 0 10 0.01
    sleep 1.1
    moves -30 0 10 0.01
    sleep 1.1
done
sleep 0.5 # a flip would have been written by now
check "slow swings flipped dimEnabled" setting_is dimEnabled false
sleep 1.5 # the slow swings' reversals are out of the detector's window
swings=() # 300-pixel swings, a reversal every ~0.1 s, in one process (no pauses between them)
for _ in 1 2 3 4; do
    for dx in 60 -60; do
        for _ in 1 2 3 4 5; do swings+=(mousemove_relative -- "$dx" 0 sleep 0.015); done
    done
done
xdotool "${swings[@]}"
wait_until 5 "quick swings did not flip dimEnabled" setting_is dimEnabled true
lumora_stop TERM

# --- 3. SIGKILL while the cursor is hidden ------------------------------------------------------
cat >"$settings" <<'JSON'
{"cursorEnabled": true, "cursorOpacity": 10, "cursorHideWhenFast": true, "cursorHideSpeed": 10,
 "dimShake": false, "dimEnabled": false, "migratedFromOldApps": true}
JSON
launch
# The box the pointer moves in, from the framebuffer (cursor drawn) and the screen (never): on
# the plain background they differ strongly only where the cursor is drawn. The faint copies of
# the trail (10 %, the lowest opacity) stand in for the hidden cursor and move between the two
# reads: differences that small are left out.
read_box() {
    framebuffer_read box-fb "$work/fb" 540 300 200 200
    screen_read box-shot 540 300 200 200
}
cursor_shows() {
    read_box
    [ "$(differing_by box-fb box-shot 60)" != 0 ] || { echo "no cursor in the framebuffer"; false; }
}
cursor_hidden() {
    read_box
    local n
    n=$(differing_by box-fb box-shot 60)
    [ "$n" = 0 ] || { echo "$n pixels of the cursor in the framebuffer"; false; }
}
xdotool mousemove 600 360
wait_until 5 "the cursor does not show in the framebuffer" cursor_shows

# Round a square, so that the speed never drops at a turn: one xdotool for the whole run, as
# starting a process between strokes leaves pauses long enough for the cursor to show again on a
# loaded machine.
square() {
    local args=() step
    for _ in $(seq 1 300); do
        for step in "30 0" "0 30" "-30 0" "0 -30"; do
            # shellcheck disable=SC2206 # the step is two numbers
            for _ in 1 2 3; do args+=(mousemove_relative -- $step sleep 0.008); done
        done
    done
    xdotool "${args[@]}"
}
spawn mover_pid "$work/mover.log" square
wait_until 10 "the cursor was not hidden while moving fast" cursor_hidden
kill -KILL "$lumora_pid"
lumora_ends_after SIGKILL
end_process "$mover_pid"
xdotool mousemove 600 360
wait_until 5 "the cursor stays hidden after SIGKILL" cursor_shows
echo "PASS"
