#!/usr/bin/env bash
# Starts a virtual X desktop: Xvfb (RANDR, Composite, 32-bit visuals), openbox, picom and, with
# --monitors 2, two RandR monitors side by side. Prints shell assignments for the caller:
#   eval "$(scripts/virtual-desktop.sh start --size 1920x1080)"
#   ... DISPLAY=$LUMORA_VD_DISPLAY ...
#   scripts/virtual-desktop.sh stop "$LUMORA_VD_PIDS"
# Each start picks a free display number; stop ends only the processes it started and removes
# their logs (LUMORA_VD_LOGS; a desktop that failed to start keeps them).
# start returns once the desktop is ready: the window manager manages new windows and the
# compositor owns _NET_WM_CM_S0. When one of them does not get there, start fails (status 1)
# with one line on stderr naming it and its log.
set -euo pipefail

cmd=${1:-}
shift || true

# Whether the window manager on display $1 manages new windows. It announces itself before it
# has finished starting, and a window mapped in between is never managed: it is ready once a
# probe window mapped now shows in its client list. A probe it missed is replaced every second.
# The probe is closed again before this returns, and its end is waited for.
wm_ready() {
    local display=$1 logdir=$2 attempt probe id hex
    for attempt in $(seq 1 20); do
        DISPLAY=$display xmessage -name lumora-vd-probe -title "lumora-vd-probe-$attempt" \
            -geometry +0+0 probe >>"$logdir/probe.log" 2>&1 &
        probe=$!
        for _ in $(seq 1 20); do
            id=$(DISPLAY=$display xdotool search --name "^lumora-vd-probe-$attempt\$" 2>/dev/null | head -1)
            if [ -n "$id" ]; then
                hex=$(printf '0x%x' "$id")
                if DISPLAY=$display xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -qw "$hex"; then
                    kill "$probe" 2>/dev/null || true
                    wait "$probe" 2>/dev/null || true
                    for _ in $(seq 1 100); do
                        DISPLAY=$display xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -qw "$hex" || return 0
                        sleep 0.05
                    done
                    return 1
                fi
            fi
            sleep 0.05
        done
        kill "$probe" 2>/dev/null || true
        wait "$probe" 2>/dev/null || true
    done
    return 1
}

# Whether a compositing manager runs on display $1: it owns the selection _NET_WM_CM_S0, which
# it takes once it has redirected the windows. Gives up when process $2 ends.
compositor_ready() {
    local display=$1 pid=$2
    for _ in $(seq 1 200); do
        if python3 - "$display" <<'PY' 2>/dev/null; then return 0; fi
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
d = x.XOpenDisplay(sys.argv[1].encode())
sys.exit(0 if d and x.XGetSelectionOwner(d, x.XInternAtom(d, b"_NET_WM_CM_S0", 0)) else 1)
PY
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

start() {
    local size=1920x1080 monitors=1 wm=1 compositor=1 wallpaper="" fbdir=""
    while [ $# -gt 0 ]; do
        case "$1" in
        --size) size=$2; shift 2 ;;
        --monitors) monitors=$2; shift 2 ;;
        --no-wm) wm=0; shift ;;
        --no-compositor) compositor=0; shift ;;
        --wallpaper) wallpaper=$2; shift 2 ;;
        --fbdir) fbdir=$2; shift 2 ;;
        *) echo "virtual-desktop: unknown option $1" >&2; exit 2 ;;
        esac
    done
    local w=${size%x*} h=${size#*x}
    local screen_w=$w
    if [ "$monitors" -ge 2 ]; then screen_w=$((w * 2)); fi

    local logdir
    logdir=$(mktemp -d /tmp/lumora-vd.XXXXXX)
    local pids=""
    # --fbdir: the framebuffer as a file (XWD) that shows what is on screen, cursor included.
    local fbargs=()
    if [ -n "$fbdir" ]; then fbargs=(-fbdir "$fbdir"); fi

    # Desktops started at the same time (parallel tests) must not pick the same free number:
    # choosing one and starting Xvfb on it happens under a lock, held until Xvfb has made its
    # lock file. A number another server took in the meantime is skipped.
    local n display="" xvfb=""
    if ! { exec 9>>"/tmp/lumora-virtual-desktop.$(id -u).lock"; } 2>/dev/null; then
        exec 9>/dev/null
    fi
    flock 9
    for n in $(seq 90 190); do
        if [ -e "/tmp/.X${n}-lock" ] || [ -e "/tmp/.X11-unix/X${n}" ]; then continue; fi
        Xvfb ":$n" -screen 0 "${screen_w}x${h}x24" +extension RANDR +extension Composite \
            +extension RENDER -noreset -nolisten tcp "${fbargs[@]}" >"$logdir/xvfb.log" 2>&1 9>&- &
        xvfb=$!
        for _ in $(seq 1 100); do
            if [ -e "/tmp/.X${n}-lock" ] || ! kill -0 "$xvfb" 2>/dev/null; then break; fi
            sleep 0.05
        done
        if kill -0 "$xvfb" 2>/dev/null && [ "$(tr -d ' \n' <"/tmp/.X${n}-lock" 2>/dev/null)" = "$xvfb" ]; then
            display=":$n"
            break
        fi
        kill "$xvfb" 2>/dev/null || true
        xvfb=""
    done
    flock -u 9
    exec 9>&-
    if [ -z "$display" ]; then
        echo "virtual-desktop: no free display for Xvfb (see $logdir/xvfb.log)" >&2
        exit 1
    fi
    pids="$xvfb"
    echo "$xvfb" >"$logdir/xvfb.pid"
    for _ in $(seq 1 100); do
        if xdpyinfo -display "$display" >/dev/null 2>&1; then break; fi
        sleep 0.1
    done
    if ! kill -0 "$xvfb" 2>/dev/null || ! xdpyinfo -display "$display" >/dev/null 2>&1; then
        echo "virtual-desktop: Xvfb did not start on $display (see $logdir/xvfb.log)" >&2
        kill $pids 2>/dev/null || true
        exit 1
    fi

    if [ "$monitors" -ge 2 ]; then
        # Two virtual monitors side by side; the first is primary.
        DISPLAY=$display xrandr --setmonitor VIRT-1 "${w}/508x${h}/286+0+0" screen >/dev/null 2>&1 || true
        DISPLAY=$display xrandr --setmonitor VIRT-2 "${w}/508x${h}/286+${w}+0" none >/dev/null 2>&1 || true
    fi

    if [ -n "$wallpaper" ] && [ -f "$wallpaper" ]; then
        # Sets the root window's background pixmap and publishes it as _XROOTPMAP_ID, the way
        # wallpaper tools do (the compositor paints it, Lumora's wallpaper lookup reads it).
        if command -v hsetroot >/dev/null; then
            DISPLAY=$display hsetroot -fill "$wallpaper" >/dev/null 2>&1 || true
        else
            DISPLAY=$display display -window root -resize "${screen_w}x${h}!" "$wallpaper" >/dev/null 2>&1 &
            local setter=$!
            sleep 1.5
            kill "$setter" 2>/dev/null || true
        fi
    fi

    if [ "$wm" = 1 ]; then
        DISPLAY=$display openbox --sm-disable >"$logdir/openbox.log" 2>&1 &
        pids="$pids $!"
        if ! wm_ready "$display" "$logdir"; then
            echo "virtual-desktop: openbox on $display manages no window within 20 s (see $logdir/openbox.log)" >&2
            kill $pids 2>/dev/null || true
            exit 1
        fi
    fi
    if [ "$compositor" = 1 ]; then
        DISPLAY=$display picom --config /dev/null --backend xrender --no-fading-openclose \
            >"$logdir/picom.log" 2>&1 &
        pids="$pids $!"
        if ! compositor_ready "$display" "${pids##* }"; then
            echo "virtual-desktop: picom on $display does not own _NET_WM_CM_S0 within 20 s (see $logdir/picom.log)" >&2
            kill $pids 2>/dev/null || true
            exit 1
        fi
    fi

    echo "LUMORA_VD_DISPLAY=$display"
    echo "LUMORA_VD_PIDS='$pids'"
    echo "LUMORA_VD_LOGS=$logdir"
}

stop() {
    local pids=${1:-}
    local p
    # The logs of the desktop whose X server is the first of these processes go with it.
    local first=${pids%% *} f
    if [ -n "$first" ]; then
        # One grep over all desktops' pid files: a process per folder is slow once many exist.
        for f in $(grep -lxF -- "$first" /tmp/lumora-vd.*/xvfb.pid 2>/dev/null || true); do
            rm -rf "${f%/xvfb.pid}"
        done
    fi
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    for p in $pids; do
        for _ in $(seq 1 30); do
            kill -0 "$p" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$p" 2>/dev/null || true
    done
}

case "$cmd" in
start) start "$@" ;;
stop) stop "$@" ;;
*) echo "usage: $0 start [--size WxH] [--monitors N] [--no-wm] [--no-compositor] [--wallpaper FILE] [--fbdir DIR] | stop PIDS" >&2; exit 2 ;;
esac
