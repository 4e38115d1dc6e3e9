#!/usr/bin/env bash
# Focus Dim on headless sway (pixman renderer): the planning pass and one recomposition of the
# veils' top-layer surfaces (build/bench/wayland/dim_wayland_bench), then Lumora itself with
# Focus Dim on over two terminals: its CPU time and wake-ups at rest, and while the focus moves
# between them.
#   bash bench/scripts/dim-wayland.sh build/src/app/lumora \
#       build/tests/platform/wayland/wayland_virtual_pointer build/bench/wayland/dim_wayland_bench
here=$(cd "$(dirname "$0")/../.." && pwd)
bench=$3
source "$here/tests/platform/wayland/sway.sh" "$1" "$2"
tck=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
switches() { awk '/ctxt_switches/ {n += $2} END {print n}' "/proc/$1/status"; }
lumora_process() {
    local p=$lumora_pid next
    for _ in 1 2 3 4; do
        [ "$(cat "/proc/$p/comm" 2>/dev/null)" = lumora ] && { echo "$p"; return; }
        next=$(ps -o pid= --ppid "$p" | tr -d ' ' | head -n1)
        [ -n "$next" ] || return 0
        p=$next
    done
}

sway_start "output * bg #808080 solid_color" \
    'for_window [app_id="left"] floating enable, resize set 600 400, move position 100 100' \
    'for_window [app_id="right"] floating enable, resize set 600 400, move position 500 250'
as_user "$bench" --benchmark_min_time=0.5 2>&1 | grep -v "^\*\*\*"

write_settings '{"dimEnabled": true, "parallaxEnabled": false, "cornersEnabled": false,
  "cursorEnabled": false, "showWindowAtLaunch": false}'
spawn foot --app-id left sleep 600
wait_until 10 "the left terminal did not open" as_user swaymsg "[app_id=left]" nop
spawn foot --app-id right sleep 600
wait_until 10 "the right terminal did not open" as_user swaymsg "[app_id=right]" nop
as_user swaymsg seat seat0 cursor set 1270 710 >/dev/null
lumora_start
wait_until 20 "lumora did not start" test -n "$(lumora_process)"
p=$(lumora_process)
sleep 8 # start-up, the first passes and their fades
w0=$(switches "$p") k0=$(ticks "$p")
sleep 10
w1=$(switches "$p") k1=$(ticks "$p")
echo "Focus Dim on, at rest 10 s: $((w1 - w0)) wake-ups, $(((k1 - k0) * 1000 / tck)) ms CPU, $(awk '/VmRSS/ {print $2 " " $3}' "/proc/$p/status") resident"
k0=$(ticks "$p")
for i in $(seq 10); do
    as_user swaymsg "[app_id=$([ $((i % 2)) = 0 ] && echo left || echo right)] focus" >/dev/null
    sleep 1
done
k1=$(ticks "$p")
echo "Focus Dim on, focus moved 10 times in 10 s (fades of 200 ms): $(((k1 - k0) * 1000 / tck)) ms CPU"
