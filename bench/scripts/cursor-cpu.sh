#!/usr/bin/env bash
# CPU time of the whole lumora process while the pointer moves fast for a while (the cursor trail
# drawing about 100 copies), with the X server's and the compositor's share over the same time,
# and then at rest (the trail's frame timer stopped). On a virtual desktop of its own (Xvfb,
# openbox, picom) with a temporary home; the pointer is moved by XTest relative motion.
#   bench/scripts/cursor-cpu.sh [build-dir] [seconds]
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
seconds=${2:-10}
program=$build/src/app/lumora
if [ ! -x "$program" ]; then
    echo "cursor-cpu: $program is not built (ninja -C $build lumora)" >&2
    exit 1
fi

env_text=$(bash "$here/scripts/virtual-desktop.sh" start --size 1920x1080) || {
    echo "cursor-cpu: no virtual desktop could start: skipped" >&2
    exit 0
}
eval "$env_text"
work=$(mktemp -d /tmp/lumora-cursor-cpu.XXXXXX)
pid=""
mover=""
cleanup() {
    if [ -n "$mover" ]; then kill "$mover" 2>/dev/null || true; fi
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    bash "$here/scripts/virtual-desktop.sh" stop "$LUMORA_VD_PIDS"
    rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=proc-ticks.sh
source "$here/bench/scripts/proc-ticks.sh"
wakeups() {
    cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ {n += $2} END {print n + 0}'
}

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config DISPLAY=$LUMORA_VD_DISPLAY
unset QT_QPA_PLATFORM
mkdir -p "$XDG_CONFIG_HOME/lumora"
# The trail only: the cursor stays visible, the other modules are off.
cat >"$XDG_CONFIG_HOME/lumora/lumora.json" <<'JSON'
{"cursorEnabled": true, "cursorTrailMs": 100, "cursorHideWhenFast": false,
 "parallaxEnabled": false, "cornersEnabled": false, "dimEnabled": false, "dimShake": false,
 "migratedFromOldApps": true}
JSON
"$program" >"$work/lumora.log" 2>&1 &
pid=$!
for _ in $(seq 1 300); do
    if xdotool search --onlyvisible --name '^Lumora$' >/dev/null 2>&1; then break; fi
    sleep 0.1
done
xdotool search --onlyvisible --name '^Lumora$' windowminimize >/dev/null 2>&1 || true
xdotool mousemove 200 500
sleep 2

read -r -a vd <<<"$LUMORA_VD_PIDS" # Xvfb, openbox, picom
hz=$(getconf CLK_TCK)
ms() { echo $(($1 * 1000 / hz)); }

# Fast: 40 pixels every 10 ms (about 4000 pixels/s, minus xdotool's own overhead), back and
# forth across the screen, in one xdotool process per sweep.
sweep() {
    local args=() i
    for ((i = 0; i < 38; i++)); do args+=(mousemove_relative -- "$1" 0 sleep 0.01); done
    xdotool "${args[@]}"
}
(end=$((SECONDS + seconds)); while [ $SECONDS -lt $end ]; do sweep 40; sweep -40; done) &
mover=$!
l0=$(ticks "$pid"); x0=$(ticks "${vd[0]}"); c0=$(ticks "${vd[2]}")
wait "$mover" || true
mover=""
l1=$(ticks "$pid"); x1=$(ticks "${vd[0]}"); c1=$(ticks "${vd[2]}")

echo "cursor-cpu: $(nproc) cores, Xvfb 1920x1080 software rendering, picom, trail 100 ms"
echo "cursor-cpu: moving fast for ${seconds} s: lumora $(ms $((l1 - l0))) ms CPU," \
    "X server $(ms $((x1 - x0))) ms, compositor $(ms $((c1 - c0))) ms"

sleep 1 # the trail fades and the timer stops
r0=$(ticks "$pid"); w0=$(wakeups "$pid")
sleep "$seconds"
r1=$(ticks "$pid"); w1=$(wakeups "$pid")
echo "cursor-cpu: at rest for ${seconds} s: lumora $((r1 - r0)) ticks of 1/$hz s," \
    "woken $((w1 - w0)) times (a 60 Hz frame timer would be $((seconds * 60)))"
