#!/usr/bin/env bash
# The cursor trail and the shake gesture on headless KWin, from the pointer KWin reports to
# Lumora: while the pointer sweeps along a line on one output, then on the other, copies of the
# cursor theme's pointer are drawn on that line and nowhere else; at rest the trail goes and
# Lumora stays idle; quick swings switch Focus Dim on (dimEnabled written to the settings file).
source "$(dirname "$0")/kwin.sh" "$@"

kwin_start 1280 720 2 # Virtual-0 at x 0, Virtual-1 at x 1280
# The trail at any speed, for its longest time, fully opaque: a sweep leaves a long trail.
write_settings '{"parallaxEnabled": false, "cornersEnabled": false, "cursorEnabled": true,
  "cursorDrawSpeed": 0, "cursorTrailMs": 150, "cursorOpacity": 100, "dimEnabled": false,
  "dimShake": true, "dimShakeSensitivity": 1, "showWindowAtLaunch": false}'
lumora_start
wait_until 20 "lumora did not take KWin's pointer" grep -q "the pointer come from KWin" "$work/lumora.log"
# Without a tray the settings window opens after a few seconds: minimised, it leaves the
# screen to the trail.
settings_window() {
    [ "$(kwin_query 'workspace.clientList().filter(c => c.caption == "Lumora").length')" = 1 ]
}
wait_until 20 "the settings window did not open" settings_window
kwin_eval 'workspace.clientList().forEach(c => { if (c.caption == "Lumora") c.minimized = true; });'

# Pixels brighter than the black desktop in a rectangle of FILE: "count".
lit() { # FILE W H X Y
    convert "$1" -crop "$2x$3+$4+$5" +repage -colorspace gray -threshold 25% \
        -format "%[fx:int(mean*w*h+0.5)]" info:
}

# A sweep: the pointer runs back and forth along y = 300 between x = FROM and TO, 20 px a step,
# until the file $work/stop exists. The hot spot (the arrow's tip) is on the line: the copies
# lie on it and a pointer's height below it. A leg takes 18 steps of at least 30 ms: 4
# reversals take more than 1.6 s, too slow for a shake (4 within 0.8 s).
line_y=300
sweep() { # FROM TO
    local x=$1 dx=20
    rm -f "$work/stop"
    while [ ! -e "$work/stop" ]; do
        pointer_to "$x" "$line_y"
        x=$((x + dx))
        if [ "$x" -ge "$2" ] || [ "$x" -le "$1" ]; then dx=$((-dx)); fi
        sleep 0.03
    done
}

# Copies drawn on the line over the output that holds [X0, X0 + 360) (a pointer's width to
# spare before the outputs' border at 1280), none anywhere else.
trail_on_the_line() { # X0
    local f on off
    f=$(shot trail.png)
    on=$(lit "$f" 400 60 "$(($1 - 20))" $((line_y - 8)))
    off=$(($(lit "$f" 2560 $((line_y - 20)) 0 0) +
        $(lit "$f" 2560 $((720 - line_y - 60)) 0 $((line_y + 60))) +
        $(lit "$f" "$(($1 - 20))" 80 0 $((line_y - 20))) +
        $(lit "$f" "$((2560 - $1 - 380))" 80 "$(($1 + 380))" $((line_y - 20)))))
    [ "$on" -ge 50 ] && [ "$off" -eq 0 ] ||
        { echo "$on pixels drawn on the pointer's path, $off off it"; return 1; }
}
# On each output in turn: Virtual-0 (its right part), then Virtual-1 (its left part).
for x0 in 880 1320; do
    sweep "$x0" "$((x0 + 360))" &
    sweeper=$!
    wait_until 30 "no trail drawn along the pointer's path from x = $x0" trail_on_the_line "$x0"
    touch "$work/stop"
    wait "$sweeper"
done
echo "trail drawn where the pointer moved: ok"

# At rest the trail fades out and its surfaces go; Lumora then uses no CPU.
gone() {
    local f n
    f=$(shot rest.png)
    n=$(lit "$f" 2560 720 0 0)
    [ "$n" -eq 0 ] || { echo "$n pixels still drawn"; return 1; }
}
wait_until 10 "the trail stays on screen at rest" gone
# lumora itself, below the runuser that started it.
process_named() { # NAME ROOT
    local q
    [ "$(cat "/proc/$2/comm" 2>/dev/null)" = "$1" ] && { echo "$2"; return 0; }
    for q in $(pgrep -P "$2"); do process_named "$1" "$q" && return 0; done
    return 1
}
lumora_process=$(process_named lumora "$lumora_pid") || fail "no lumora process below $lumora_pid"
cpu() { awk '{print $14 + $15}' "/proc/$lumora_process/stat"; }
sleep 0.5 # the trail's last frames and the timer's idle stop (0.2 s)
before=$(cpu)
sleep 2
used=$(($(cpu) - before))
# Clock ticks (1/100 s): a process at rest wakes for nothing.
[ "$used" -le 2 ] || fail "lumora used $used ticks of CPU in 2 s at rest"
echo "at rest: nothing drawn, $used ticks of CPU in 2 s: ok"

# Shake: quick horizontal swings of 300 px, a reversal every 3 moves. A burst that came too
# slow to count (a loaded machine) is repeated after the gesture's cooldown.
dim_on() { grep -Eq '"dimEnabled": *true' "$settings"; }
burst() {
    local i
    for i in 1 2 3 4; do
        for x in 500 600 700 600 500 400; do
            pointer_to "$x" 400
            sleep 0.015
        done
    done
}
shaken() {
    dim_on && return 0
    burst
    local deadline=$(($(now_us) + 1500000))
    while [ "$(now_us)" -lt "$deadline" ]; do dim_on && return 0; sleep 0.1; done
    echo "dimEnabled still false: $(tr -d '\n' <"$settings")"
    return 1
}
dim_on && fail "Focus Dim is on before the shake"
wait_until 30 "shaking the pointer did not switch Focus Dim on" shaken
echo "shake switched Focus Dim on: ok"
