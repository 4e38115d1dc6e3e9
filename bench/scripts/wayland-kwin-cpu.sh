#!/usr/bin/env bash
# What KWin's compositor services cost Lumora, on headless KWin (OpenGL on llvmpipe): with two
# windows open and Lumora's KWin script loaded, Lumora's wake-ups and CPU at rest; its CPU and
# KWin's while the pointer crosses the desktop (the parallax wallpaper following it); its CPU
# per change of the active window.
# KWIN_BENCH_PARALLAX=false leaves the wallpaper off (the services alone).
#   bash bench/scripts/wayland-kwin-cpu.sh build/src/app/lumora \
#       build/tests/platform/wayland/wayland_kwin_tool build/tests/platform/wayland/wayland_test_window
here=$(cd "$(dirname "$0")/../.." && pwd)
source "$here/tests/platform/wayland/kwin.sh" "$@"
test_window=$3
tck=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
switches() { awk '/ctxt_switches/ {n += $2} END {print n}' "/proc/$1/status"; }
child_named() { # PID NAME: PID or its first descendant (a few levels down) called NAME
    local p=$1 next
    for _ in 1 2 3 4; do
        [ "$(cat "/proc/$p/comm" 2>/dev/null)" = "$2" ] && { echo "$p"; return; }
        next=$(ps -o pid= --ppid "$p" | tr -d ' ' | head -n1)
        [ -n "$next" ] || return 0
        p=$next
    done
}

image=$work/wall.png
convert -size 2400x1350 gradient:red-blue "$image"
chmod 644 "$image"
kwin_start
kwin_process=$(child_named "$kwin_pid" kwin_wayland)
spawn "$test_window" left ffffff
spawn "$test_window" right ff0000
wait_until 10 "the windows did not open" test "$(kwin_query 'workspace.clientList().length')" = 2
kwin_eval 'for (const c of workspace.clientList())
  c.frameGeometry = {x: c.resourceClass == "left" ? 0 : 700, y: 100, width: 500, height: 400};'
write_settings "{\"parallaxEnabled\": ${KWIN_BENCH_PARALLAX:-true}, \"customImage\": \"$image\",
  \"cornersEnabled\": false, \"cursorEnabled\": false, \"showWindowAtLaunch\": false}"
lumora_start
wait_until 20 "lumora did not start" test -n "$(child_named "$lumora_pid" lumora)"
p=$(child_named "$lumora_pid" lumora)
wait_until 20 "lumora did not load its KWin script" grep -q "come from KWin" "$work/lumora.log"
sleep 5 # the image loads and settles

w0=$(switches "$p") c0=$(ticks "$p") k0=$(ticks "$kwin_process")
sleep 10
w1=$(switches "$p") c1=$(ticks "$p") k1=$(ticks "$kwin_process")
echo "at rest 10 s: lumora $((w1 - w0)) wake-ups, $(((c1 - c0) * 1000 / tck)) ms CPU; KWin $(((k1 - k0) * 1000 / tck)) ms CPU"

c0=$(ticks "$p") k0=$(ticks "$kwin_process")
for i in $(seq 120); do # 6 s at 20 moves a second, across the bare desktop below the windows
    pointer_to $((20 + (i % 40) * 30)) 600
    sleep 0.05
done
c1=$(ticks "$p") k1=$(ticks "$kwin_process")
echo "pointer moving 6 s (120 moves): lumora $(((c1 - c0) * 1000 / tck)) ms CPU, KWin $(((k1 - k0) * 1000 / tck)) ms CPU"
sleep 6

c0=$(ticks "$p")
for i in $(seq 20); do
    kwin_eval "workspace.activeClient = workspace.clientList().find(c => c.resourceClass == \"$([ $((i % 2)) = 1 ] && echo left || echo right)\");"
done
c1=$(ticks "$p")
echo "20 activations: lumora $(((c1 - c0) * 1000 / tck)) ms CPU ($(((c1 - c0) * 1000000 / tck / 20)) us each)"
