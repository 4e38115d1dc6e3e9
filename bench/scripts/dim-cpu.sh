#!/usr/bin/env bash
# CPU use of the whole lumora process with Focus Dim on, on a virtual desktop of its own (Xvfb,
# openbox, picom) with 20 application windows (xterms): over a stretch with the pointer still and
# over a stretch in which one window is dragged across the screen, each as % of one core. The X
# server's and the compositor's use over the same time are shown beside it.
#   bench/scripts/dim-cpu.sh [options]
#     --binary PATH     the lumora executable (default: build/src/app/lumora)
#     --seconds N       length of each stretch (default 10)
#     --windows N       application windows (default 20)
#     --grain N         dimGrain (default 0: no grain veil)
#     --off             Focus Dim off: the same process and desktop without it, for comparison
# Settings live in a temporary $XDG_CONFIG_HOME; every other module is off.
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
binary=$here/build/src/app/lumora
seconds=10
windows=20
grain=0
enabled=true
while [ $# -gt 0 ]; do
    case "$1" in
    --binary) binary=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --windows) windows=$2; shift 2 ;;
    --grain) grain=$2; shift 2 ;;
    --off) enabled=false; shift ;;
    *) echo "dim-cpu: unknown option $1" >&2; exit 2 ;;
    esac
done
if [ ! -x "$binary" ]; then
    echo "dim-cpu: $binary is not built (ninja -C build lumora)" >&2
    exit 1
fi
for tool in xdotool xterm; do
    command -v "$tool" >/dev/null || { echo "dim-cpu: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done

state=$(mktemp -d /tmp/lumora-dim-cpu.XXXXXX)
pid=""
tray_pid=""
vd_pids=""
xterm_pids=()
cleanup() {
    if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    for p in "${xterm_pids[@]}"; do kill "$p" 2>/dev/null || true; done
    if [ -n "$tray_pid" ]; then kill "$tray_pid" 2>/dev/null || true; fi
    if [ -n "$vd_pids" ]; then bash "$here/scripts/virtual-desktop.sh" stop "$vd_pids"; fi
    rm -rf "$state"
}
trap cleanup EXIT

env_text=$(bash "$here/scripts/virtual-desktop.sh" start --size 1920x1080) || {
    echo "dim-cpu: no virtual desktop could start" >&2
    exit 1
}
eval "$env_text"
vd_pids=$LUMORA_VD_PIDS
export DISPLAY=$LUMORA_VD_DISPLAY
read -r xvfb_pid _ <<<"$vd_pids"
picom_pid=${vd_pids##* }

for ((i = 0; i < windows; i++)); do
    xterm -T "dim-cpu-$i" -geometry "60x16+$((40 + 60 * (i % 20)))+$((30 + 25 * (i % 20)))" &
    xterm_pids+=($!)
done
deadline=$((SECONDS + 60))
until [ "$(xdotool search --onlyvisible --name '^dim-cpu-' 2>/dev/null | wc -l)" -ge "$windows" ]; do
    [ $SECONDS -lt $deadline ] || { echo "dim-cpu: the windows did not appear" >&2; exit 1; }
    sleep 0.2
done

mkdir -p "$state/config/lumora" "$state/cache" "$state/home"
printf '{"dimEnabled": %s, "dimGrain": %s, "parallaxEnabled": false, "cursorEnabled": false,' \
    "$enabled" "$grain" \
    >"$state/config/lumora/lumora.json"
printf ' "cornersEnabled": false, "iconsAutoHide": false, "showWindowAtLaunch": false}\n' \
    >>"$state/config/lumora/lumora.json"
# A tray host, as on a desktop with a panel: the settings window stays closed at launch.
if command -v trayer >/dev/null 2>&1; then
    trayer --edge top --align right --widthtype request --height 24 >"$state/trayer.log" 2>&1 &
    tray_pid=$!
    sleep 1
fi
xdotool mousemove 1900 1060
HOME=$state/home XDG_CONFIG_HOME=$state/config XDG_CACHE_HOME=$state/cache LUMORA_LOG_STDERR=1 \
    "$binary" >"$state/lumora.log" 2>&1 &
pid=$!

shown=0
for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || break
    if [ "$enabled" = false ]; then sleep 3; shown=1; break; fi
    if xdotool search --onlyvisible --name '^Lumora dim$' >/dev/null 2>&1; then shown=1; break; fi
    sleep 0.1
done
if [ "$shown" != 1 ]; then
    echo "dim-cpu: no veil appeared; lumora's log:" >&2
    cat "$state/lumora.log" >&2
    exit 1
fi
sleep 3 # fades end

tck=$(getconf CLK_TCK)
# shellcheck source=proc-ticks.sh
source "$here/bench/scripts/proc-ticks.sh"
now() { date +%s.%N; }
measure() {
    local l0 x0 p0 t0 l1 x1 p1 t1
    l0=$(ticks "$pid") x0=$(ticks "$xvfb_pid") p0=$(ticks "$picom_pid") t0=$(now)
    "$@"
    l1=$(ticks "$pid") x1=$(ticks "$xvfb_pid") p1=$(ticks "$picom_pid") t1=$(now)
    awk -v l=$((l1 - l0)) -v x=$((x1 - x0)) -v p=$((p1 - p0)) -v t0="$t0" -v t1="$t1" -v hz="$tck" \
        'BEGIN { w = t1 - t0; printf "%.2f %.1f %.1f %.2f\n", 100*l/hz/w, 100*x/hz/w, 100*p/hz/w, w }'
}
switches() { awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0; }
rest() {
    local s0 s1
    s0=$(switches)
    sleep "$seconds"
    s1=$(switches)
    echo "  lumora woke $(( (s1 - s0) / seconds )) times a second at rest" >&2
}
# A window behind the front one dragged by its title bar, 30 steps a second.
drag() {
    local steps=$((seconds * 30)) args=() i
    local win
    win=$(xdotool search --name '^dim-cpu-3$' | head -1)
    eval "$(xdotool getwindowgeometry --shell "$win")"
    xdotool mousemove $((X + 40)) $((Y - 8)) mousedown 1
    for ((i = 0; i < steps; i++)); do
        if (( (i / 60) % 2 == 0 )); then args+=(mousemove_relative -- 6 2 sleep 0.033);
        else args+=(mousemove_relative -- -6 -2 sleep 0.033); fi
    done
    xdotool "${args[@]}"
    xdotool mouseup 1
}

read -r r_l r_x r_p r_w < <(measure rest)
read -r d_l d_x d_p d_w < <(measure drag)
xdotool mousemove 1900 1060
sleep 1

if ! kill -0 "$pid" 2>/dev/null; then
    echo "dim-cpu: lumora ended during the measurement; its log:" >&2
    cat "$state/lumora.log" >&2
    exit 1
fi
echo "dim-cpu: 1920x1080, $windows windows, Focus Dim $enabled, grain $grain; % of one core"
printf '  %-28s lumora %6s%%   (Xvfb %5s%%, picom %5s%%)  over %.1f s\n' \
    "pointer still:" "$r_l" "$r_x" "$r_p" "$r_w" \
    "dragging a window:" "$d_l" "$d_x" "$d_p" "$d_w"
