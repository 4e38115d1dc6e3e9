#!/usr/bin/env bash
# Memory of the lumora process over many monitor-layout changes, with the parallax wallpaper and
# the rounded corners on, on a virtual desktop of its own (Xvfb, openbox, picom). The screen holds
# two 1920x1080 places side by side; lumora starts with one monitor (the left one), then the
# second monitor is added and removed again (xrandr --setmonitor / --delmonitor), one change
# every --delay seconds. Private memory (Private_Clean + Private_Dirty of
# /proc/PID/smaps_rollup: what this process alone holds) and resident size are printed at start
# and every --every changes, in MB.
#   bench/scripts/memory-soak.sh [options]
#     --binary PATH     the lumora executable (default: build/src/app/lumora)
#     --changes N       layout changes (default 500)
#     --every N         print every N changes (default 50)
#     --delay S         seconds between changes (default 0.4)
#     --size WxH        each monitor (default 1920x1080)
#     --no-modules      parallax and corners off too (what the process holds with nothing on)
#     --breakdown       at start and at the end, what the private memory is made of and the
#                       largest private mappings
#     --no-tray         no tray host: lumora then keeps its settings window open
# Settings live in a temporary $XDG_CONFIG_HOME; the cursor trail, Focus Dim and the icons are off.
# A tray host (trayer) runs, as on a desktop with a panel, so the settings window stays closed.
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
binary=$here/build/src/app/lumora
changes=500
every=50
delay=0.4
size=1920x1080
modules=true
breakdown=0
tray=1
while [ $# -gt 0 ]; do
    case "$1" in
    --binary) binary=$2; shift 2 ;;
    --changes) changes=$2; shift 2 ;;
    --every) every=$2; shift 2 ;;
    --delay) delay=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --no-modules) modules=false; shift ;;
    --breakdown) breakdown=1; shift ;;
    --no-tray) tray=0; shift ;;
    *) echo "memory-soak: unknown option $1" >&2; exit 2 ;;
    esac
done
if [ ! -x "$binary" ]; then
    echo "memory-soak: $binary is not built (ninja -C build lumora)" >&2
    exit 1
fi
tools="xrandr xwininfo convert"
[ "$tray" = 1 ] && tools="$tools trayer"
for tool in $tools; do
    command -v "$tool" >/dev/null || { echo "memory-soak: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done
width=${size%x*}
height=${size#*x}

state=$(mktemp -d /tmp/lumora-memory-soak.XXXXXX)
pid=""
vd_pids=""
tray_pid=""
cleanup() {
    if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    if [ -n "$tray_pid" ]; then kill "$tray_pid" 2>/dev/null || true; wait "$tray_pid" 2>/dev/null || true; fi
    if [ -n "$vd_pids" ]; then bash "$here/scripts/virtual-desktop.sh" stop "$vd_pids"; fi
    rm -rf "$state"
}
trap cleanup EXIT

env_text=$(bash "$here/scripts/virtual-desktop.sh" start --size "$size" --monitors 2) || {
    echo "memory-soak: no virtual desktop could start" >&2
    exit 1
}
eval "$env_text"
vd_pids=$LUMORA_VD_PIDS
export DISPLAY=$LUMORA_VD_DISPLAY
second="${width}/508x${height}/286+${width}+0"
xrandr --delmonitor VIRT-2 >/dev/null

wallpaper=$state/wallpaper.jpg
convert -size 960x540 -seed 7 plasma:'#264653'-'#e9c46a' -blur 0x3 -resize "${width}x${height}!" \
    -quality 90 "$wallpaper"
mkdir -p "$state/config/lumora" "$state/cache" "$state/home"
{
    printf '{"parallaxEnabled": %s, "cornersEnabled": %s, "customImage": "%s",' \
        "$modules" "$modules" "$wallpaper"
    printf ' "cursorEnabled": false, "dimEnabled": false,'
    printf ' "iconsAutoHide": false, "showWindowAtLaunch": false}\n'
} >"$state/config/lumora/lumora.json"

if [ "$tray" = 1 ]; then
    trayer --edge top --align right --widthtype request --height 24 >"$state/trayer.log" 2>&1 &
    tray_pid=$!
    sleep 1
fi

HOME=$state/home XDG_CONFIG_HOME=$state/config XDG_CACHE_HOME=$state/cache LUMORA_LOG_STDERR=1 \
    "$binary" >"$state/lumora.log" 2>&1 &
pid=$!

if [ "$modules" = true ]; then
    shown=0
    for _ in $(seq 1 300); do
        kill -0 "$pid" 2>/dev/null || break
        if xwininfo -name "Lumora wallpaper" 2>/dev/null | grep -q "IsViewable"; then shown=1; break; fi
        sleep 0.1
    done
    if [ "$shown" != 1 ]; then
        echo "memory-soak: the parallax wallpaper did not appear; lumora's log:" >&2
        cat "$state/lumora.log" >&2
        exit 1
    fi
fi
sleep 3 # the image's cross-fade ends and the decode workers go idle

# "private resident anonymous" in MB, from smaps_rollup. Private counts library pages no other
# process maps at the moment (it moves as other programs using Qt start and end); anonymous is
# this process's own heap, stacks and buffers alone.
sizes() {
    awk '/^Rss:/ { r = $2 } /^Private_Clean:/ { p += $2 } /^Private_Dirty:/ { p += $2 }
         /^Anonymous:/ { a = $2 }
         END { printf "%.1f %.1f %.1f\n", p / 1024, r / 1024, a / 1024 }' "/proc/$pid/smaps_rollup"
}
# The largest private mappings, grouped by what they map.
top_mappings() {
    awk '/^[0-9a-f]+-[0-9a-f]+ / { name = ($6 == "" ? "[anonymous]" : $6) }
         /^Private_(Clean|Dirty):/ { p[name] += $2 }
         END { for (n in p) if (p[n] >= 256) printf "    %8.1f MB  %s\n", p[n] / 1024, n }' \
        "/proc/$pid/smaps" | sort -rn | head -15
}

# What the private memory is made of: the process's own anonymous memory (buffers, thread
# stacks), the malloc heap, this executable's data, and libraries' pages (dirty: relocated data
# and written globals, private to every process; clean: pages no other process maps right now).
private_parts() {
    awk -v exe="$(readlink -f "$binary")" '
         /^[0-9a-f]+-[0-9a-f]+ / {
             kind = ($6 == "" ? "anonymous" : $6 == "[heap]" ? "heap" : $6 ~ /^\[/ ? "anonymous" : \
                     $6 == exe ? "executable" : "library")
         }
         /^Private_Clean:/ { c[kind] += $2 } /^Private_Dirty:/ { d[kind] += $2 }
         END {
             n = split("anonymous heap executable library", order, " ")
             for (i = 1; i <= n; ++i)
                 printf "    %-11s %6.1f MB  (dirty %.1f, clean %.1f)\n", order[i],
                     (c[order[i]] + d[order[i]]) / 1024, d[order[i]] / 1024, c[order[i]] / 1024
         }' "/proc/$pid/smaps"
}

echo "memory-soak: ${size} monitor, parallax and corners $([ "$modules" = true ] && echo on || echo off), $([ "$tray" = 1 ] && echo "a tray host" || echo "no tray host"), $changes layout changes, one every ${delay} s"
printf '  %8s %12s %12s %12s\n' changes "private MB" "resident MB" "anonymous MB"
read -r p0 r0 a0 < <(sizes)
printf '  %8d %12s %12s %12s\n' 0 "$p0" "$r0" "$a0"
if [ "$breakdown" = 1 ]; then
    echo "  private memory at start:"; private_parts
    echo "  largest private mappings at start:"; top_mappings
fi
present=0
for ((i = 1; i <= changes; i++)); do
    if [ "$present" = 0 ]; then
        xrandr --setmonitor VIRT-2 "$second" none >/dev/null
        present=1
    else
        xrandr --delmonitor VIRT-2 >/dev/null
        present=0
    fi
    sleep "$delay"
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "memory-soak: lumora ended after $i changes; its log:" >&2
        cat "$state/lumora.log" >&2
        exit 1
    fi
    if ((i % every == 0)); then
        read -r p r a < <(sizes)
        printf '  %8d %12s %12s %12s\n' "$i" "$p" "$r" "$a"
    fi
done
sleep 3
read -r p r a < <(sizes)
printf '  %8s %12s %12s %12s   (3 s after the last change)\n' end "$p" "$r" "$a"
awk -v p0="$p0" -v p="$p" -v a0="$a0" -v a="$a" -v r0="$r0" -v r="$r" \
    'BEGIN { printf "  growth: private %.1f MB, resident %.1f MB, anonymous %.1f MB\n", p - p0, r - r0, a - a0 }'
if [ "$breakdown" = 1 ]; then
    echo "  private memory at the end:"; private_parts
    echo "  largest private mappings at the end:"; top_mappings
fi
