#!/usr/bin/env bash
# CPU time of an idle program that holds the X11 window-list cache and one overlay window, on a
# virtual desktop of its own (Xvfb, openbox, picom). Should be close to zero.
#   bench/scripts/idle-cpu.sh [build-dir] [seconds]
# Reads utime + stime from /proc/<pid>/stat when the program is ready and again after the idle
# period, and reports the difference (and the X server's and compositor's over the same time).
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
name=idle-cpu
# shellcheck source=cpu-common.sh
source "$here/bench/scripts/cpu-common.sh"
build=${1:-$here/build}
seconds=${2:-10}
program=$build/bench/x11/x11_idle_overlay
[ -x "$program" ] || fail "$program is not built (ninja -C $build x11_idle_overlay)"
start_desktop 1920x1080

# A few windows for the cache to hold.
for i in 1 2 3; do
    xterm -geometry 60x15+$((i * 150))+$((i * 100)) -T "idle-$i" >/dev/null 2>&1 &
    cpu_pids+=($!)
done
sleep 1

out=$cpu_state/idle.log
"$program" >"$out" 2>&1 &
lumora_pid=$! # measured like lumora
for _ in $(seq 1 100); do
    if grep -q '^ready' "$out"; then break; fi
    if ! kill -0 "$lumora_pid" 2>/dev/null; then break; fi
    sleep 0.1
done
if ! grep -q '^ready' "$out"; then
    cat "$out" >&2
    fail "the program did not get ready; its output is above"
fi
startup=$(ticks "$lumora_pid")
idle=$(measure sleep "$seconds")

echo "idle-cpu: $(sed -n 's/^ready //p' "$out") on $DISPLAY; $(load); Xvfb software rendering"
echo "idle-cpu: set-up (connect, list, overlay, first frame): $((startup * 1000 / tck)) ms CPU"
report "idle:" "$idle"
