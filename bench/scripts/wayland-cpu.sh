#!/usr/bin/env bash
# Lumora's CPU time on headless sway (pixman renderer) while the parallax wallpaper follows the
# pointer, with and without the tilt, and its wake-ups at rest; the compositor's CPU beside it.
# Then, with two terminals open, what sway's window tracker costs: wake-ups at rest, and
# Lumora's CPU per focus change (one read of the tree and what follows the window list).
# Frames are counted in a second run with WAYLAND_DEBUG: panned frames (a viewport source
# rectangle) and drawn frames (a buffer attached), with the pixel bytes those buffers hold.
#   bash bench/scripts/wayland-cpu.sh build/src/app/lumora \
#       build/tests/platform/wayland/wayland_virtual_pointer
here=$(cd "$(dirname "$0")/../.." && pwd)
source "$here/tests/platform/wayland/sway.sh" "$@"
tck=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
switches() { awk '/ctxt_switches/ {n += $2} END {print n}' "/proc/$1/status"; }
# The lumora process below the shell and runuser that lumora_start started.
lumora_process() {
    local p=$lumora_pid next
    for _ in 1 2 3 4; do
        [ "$(cat "/proc/$p/comm" 2>/dev/null)" = lumora ] && { echo "$p"; return; }
        next=$(ps -o pid= --ppid "$p" | tr -d ' ' | head -n1)
        [ -n "$next" ] || return 0
        p=$next
    done
}

image=$work/wall.png
convert -size 2400x1350 plasma:fractal "$image" 2>/dev/null || convert -size 2400x1350 gradient:red-blue "$image"
chmod 644 "$image"
sway_start
sway_process=$(ps -o pid= --ppid "$sway_pid" | tr -d ' ' | head -n1)
[ "$(cat "/proc/$sway_process/comm" 2>/dev/null)" = sway ] || sway_process=$sway_pid

# run TILT DEBUG: starts lumora, waits for the wallpaper, moves the pointer for 6 s, rests 5 s.
run() {
    local tilt=$1
    write_settings "{\"parallaxEnabled\": true, \"customImage\": \"$image\", \"perspective\": $tilt,
      \"cornersEnabled\": false, \"cursorEnabled\": false, \"showWindowAtLaunch\": false}"
    LUMORA_WAYLAND_DEBUG=$2 lumora_start
    local p=""
    wait_until 20 "lumora did not start" test -n "$(lumora_process)"
    p=$(lumora_process)
    sleep 4 # the image loads and settles
    local c0 s0 k0 c1 s1 k1 w0 w1
    c0=$(ticks "$p") s0=$(ticks "$sway_process")
    for i in $(seq 12); do
        as_user swaymsg seat seat0 cursor set $((i % 2 ? 20 : 1260)) $((200 + i * 30)) >/dev/null
        sleep 0.5
    done
    c1=$(ticks "$p") s1=$(ticks "$sway_process")
    sleep 6
    w0=$(switches "$p") k0=$(ticks "$p")
    sleep 5
    w1=$(switches "$p") k1=$(ticks "$p")
    if [ -z "$2" ]; then
        echo "tilt=$tilt moving 6 s: lumora $(((c1 - c0) * 1000 / tck)) ms CPU, sway $(((s1 - s0) * 1000 / tck)) ms CPU; at rest 5 s: $((w1 - w0)) wake-ups, $(((k1 - k0) * 1000 / tck)) ms CPU"
    else
        local panned drawn bytes
        panned=$(grep -c "set_source" "$work/lumora.log" || true)
        drawn=$(grep -c "wl_surface@[0-9]*\.attach" "$work/lumora.log" || true)
        echo "tilt=$tilt frames: $panned viewport moves, $drawn buffers attached (whole run, startup included)"
    fi
    kill -TERM "$p" 2>/dev/null || true
    wait "$lumora_pid" 2>/dev/null || true
    while kill -0 "$p" 2>/dev/null; do sleep 0.1; done
}
tracker() {
    write_settings "{\"parallaxEnabled\": true, \"customImage\": \"$image\",
      \"cornersEnabled\": false, \"cursorEnabled\": false, \"showWindowAtLaunch\": false}"
    spawn foot --app-id left sleep 600
    wait_until 10 "the left terminal did not open" as_user swaymsg "[app_id=left]" nop
    spawn foot --app-id right sleep 600
    wait_until 10 "the right terminal did not open" as_user swaymsg "[app_id=right]" nop
    lumora_start
    wait_until 20 "lumora did not start" test -n "$(lumora_process)"
    local p w0 w1 c0 c1
    p=$(lumora_process)
    sleep 4
    w0=$(switches "$p")
    sleep 5
    w1=$(switches "$p")
    c0=$(ticks "$p")
    for i in $(seq 40); do
        as_user swaymsg "[app_id=$([ $((i % 2)) = 1 ] && echo left || echo right)]" focus >/dev/null
        sleep 0.1
    done
    c1=$(ticks "$p")
    echo "sway tracker, 2 terminals: at rest 5 s: $((w1 - w0)) wake-ups; 40 focus changes: lumora $(((c1 - c0) * 1000 / tck)) ms CPU ($(((c1 - c0) * 1000000 / tck / 40)) us each)"
    kill -TERM "$p" 2>/dev/null || true
    while kill -0 "$p" 2>/dev/null; do sleep 0.1; done
}
if [ -z "${WAYLAND_BENCH_TRACKER_ONLY:-}" ]; then
    run false ""
    run true ""
    run false 1
    run true 1
fi
tracker
