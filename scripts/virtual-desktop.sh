#!/usr/bin/env bash
# Starts a virtual X desktop: Xvfb (RANDR, Composite, 32-bit visuals), a window manager, a
# compositor and, when asked, a desktop-icon manager; with --monitors 2, two RandR monitors side
# by side. Prints shell assignments for the caller:
#   eval "$(scripts/virtual-desktop.sh start --size 1920x1080)"
#   ... DISPLAY=$LUMORA_VD_DISPLAY ...
#   scripts/virtual-desktop.sh stop "$LUMORA_VD_PIDS"
# Options of start:
#   --wm openbox|kwin|mutter|muffin|xfwm4|marco|i3|none    the window manager (openbox)
#   --compositor picom|builtin|none     picom, the window manager's own compositing, or none.
#       Without it: picom under openbox and no window manager, the window manager's own under
#       kwin, mutter, xfwm4 and marco, none under i3. KWin and Mutter composite with OpenGL on
#       Mesa's software renderer; Mutter on X11 always composites.
#   --icons xfdesktop|caja|pcmanfm|nemo  a desktop-icon manager, with the caller's HOME and XDG
#       folders (its Desktop folder and settings are the caller's to prepare)
#   --no-wm, --no-compositor            the same as --wm none, --compositor none
#   --size WxH, --monitors N, --wallpaper FILE (set as the root background), --fbdir DIR (the
#       framebuffer as an XWD file in DIR)
# A desktop with another window manager than openbox, or with an icon manager, gets a session
# bus of its own, printed as LUMORA_VD_BUS (export it as DBUS_SESSION_BUS_ADDRESS for the
# programs that must share it, such as lumora when it restarts the icon manager).
# Each start picks a free display number; stop ends only the processes it started (and what
# they started in turn: the session bus's services) and removes their logs (LUMORA_VD_LOGS; a
# desktop that failed to start keeps them).
# start returns once the desktop is ready: the window manager manages new windows, the
# compositor owns _NET_WM_CM_S0 and the icon manager's desktop window is mapped. When one of
# them does not get there, start fails (status 1) with one line on stderr naming it and its log.
set -euo pipefail

cmd=${1:-}
shift || true

# Whether the window manager (process $3) on display $1 manages new windows. It announces
# itself before it has finished starting, and a window mapped in between is never managed: it
# is ready once a probe window mapped now shows in its client list. Another probe is mapped
# every second while none is managed (a slow window manager may still take an earlier one).
# The probes are closed again before this returns, and their ends waited for. Gives up after
# 30 s, or when the window manager ends.
wm_ready() {
    local display=$1 logdir=$2 wm_pid=$3 attempt probes=() id hex managed="" p
    for attempt in $(seq 1 30); do
        DISPLAY=$display xmessage -name lumora-vd-probe -title "lumora-vd-probe-$attempt" \
            -geometry +0+0 probe >>"$logdir/probe.log" 2>&1 &
        probes+=($!)
        for _ in $(seq 1 10); do
            for id in $(DISPLAY=$display xdotool search --name '^lumora-vd-probe-[0-9]+$' 2>/dev/null); do
                hex=$(printf '0x%x' "$id")
                if DISPLAY=$display xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -qw "$hex"; then
                    managed=$hex
                    break 3
                fi
            done
            kill -0 "$wm_pid" 2>/dev/null || break 2
            sleep 0.1
        done
    done
    local ids
    ids=$(DISPLAY=$display xdotool search --name '^lumora-vd-probe-[0-9]+$' 2>/dev/null | xargs printf '0x%x\n' 2>/dev/null | xargs || true)
    for p in "${probes[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${probes[@]}"; do wait "$p" 2>/dev/null || true; done
    [ -n "$managed" ] || return 1
    # Gone from the client list again: the window manager has seen the probes close.
    local list left
    for _ in $(seq 1 100); do
        list=$(DISPLAY=$display xprop -root _NET_CLIENT_LIST 2>/dev/null || true)
        left=""
        for id in $ids; do
            if grep -qw "$id" <<<"$list"; then left=$id; fi
        done
        [ -n "$left" ] || return 0
        sleep 0.05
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

# Whether the icon manager (process $3) on display $1 has mapped its desktop window: a window of
# class $2 whose type is _NET_WM_WINDOW_TYPE_DESKTOP.
icons_ready() {
    local display=$1 class=$2 pid=$3 id
    for _ in $(seq 1 300); do
        for id in $(DISPLAY=$display xdotool search --onlyvisible --class "^$class\$" 2>/dev/null); do
            if DISPLAY=$display xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DESKTOP; then
                return 0
            fi
        done
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

start() {
    local size=1920x1080 monitors=1 wm=openbox compositor="" icons="" wallpaper="" fbdir=""
    while [ $# -gt 0 ]; do
        case "$1" in
        --size) size=$2; shift 2 ;;
        --monitors) monitors=$2; shift 2 ;;
        --wm) wm=$2; shift 2 ;;
        --compositor) compositor=$2; shift 2 ;;
        --icons) icons=$2; shift 2 ;;
        --no-wm) wm=none; shift ;;
        --no-compositor) compositor=none; shift ;;
        --wallpaper) wallpaper=$2; shift 2 ;;
        --fbdir) fbdir=$2; shift 2 ;;
        *) echo "virtual-desktop: unknown option $1" >&2; exit 2 ;;
        esac
    done
    if [ -z "$compositor" ]; then
        case "$wm" in
        openbox | none) compositor=picom ;;
        i3) compositor=none ;;
        *) compositor=builtin ;;
        esac
    fi
    case "$wm/$compositor" in
    openbox/picom | openbox/none | none/picom | none/none | i3/picom | i3/none) ;;
    kwin/builtin | kwin/none | mutter/builtin | muffin/builtin) ;;
    xfwm4/builtin | xfwm4/none | xfwm4/picom | marco/builtin | marco/none | marco/picom) ;;
    *) echo "virtual-desktop: no desktop with --wm $wm --compositor $compositor" >&2; exit 2 ;;
    esac
    case "$icons" in
    "" | xfdesktop | caja | pcmanfm | nemo) ;;
    *) echo "virtual-desktop: unknown icon manager $icons" >&2; exit 2 ;;
    esac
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

    # Everything started below carries LUMORA_VD_SESSION in its environment, and so do the
    # services its session bus starts: stop finds them by it.
    export LUMORA_VD_SESSION=$logdir
    local bus=""
    if [ "$wm" != openbox ] && [ "$wm" != none ] || [ -n "$icons" ]; then
        bus="unix:path=$logdir/bus"
        local bus_pid
        if ! bus_pid=$(DISPLAY=$display dbus-daemon --session --fork --print-pid --address="$bus" 2>"$logdir/bus.log"); then
            echo "virtual-desktop: no session bus (see $logdir/bus.log)" >&2
            kill $pids 2>/dev/null || true
            exit 1
        fi
        pids="$pids $bus_pid"
    fi

    # fail_start WHAT LOG: ends what was started and fails with one line naming LOG.
    fail_start() {
        echo "virtual-desktop: $1 on $display (see $2)" >&2
        kill $pids 2>/dev/null || true
        exit 1
    }
    # The window manager, on the session bus when there is one.
    local wm_cmd=()
    case "$wm" in
    openbox) wm_cmd=(openbox --sm-disable) ;;
    kwin)
        # KWin and Mutter composite with OpenGL: Mesa's software renderer under Xvfb.
        wm_cmd=(env LIBGL_ALWAYS_SOFTWARE=1 kwin_x11 --replace)
        if [ "$compositor" = none ]; then wm_cmd=(env KWIN_COMPOSE=N kwin_x11 --replace); fi
        ;;
    mutter) wm_cmd=(env LIBGL_ALWAYS_SOFTWARE=1 mutter --x11 --replace --sm-disable) ;;
    # Cinnamon's window manager (Mutter's fork), without the Cinnamon shell.
    muffin) wm_cmd=(env LIBGL_ALWAYS_SOFTWARE=1 muffin --x11 --replace --sm-disable) ;;
    xfwm4)
        wm_cmd=(xfwm4 --replace --compositor=off)
        if [ "$compositor" = builtin ]; then wm_cmd=(xfwm4 --replace --compositor=on --vblank=off); fi
        ;;
    marco)
        wm_cmd=(marco --replace --sm-disable --no-composite)
        if [ "$compositor" = builtin ]; then wm_cmd=(marco --replace --sm-disable --composite); fi
        ;;
    i3)
        # A configuration of its own: the packaged one starts a bar, a screen locker and the
        # first-start wizard. Everything else (borders, focus follows the mouse) is i3's default.
        printf '%s\n' '# i3 config file (v4)' 'font pango:monospace 8' >"$logdir/i3.config"
        wm_cmd=(i3 -c "$logdir/i3.config")
        ;;
    none) ;;
    *) echo "virtual-desktop: unknown window manager $wm" >&2; kill $pids 2>/dev/null || true; exit 2 ;;
    esac
    if [ ${#wm_cmd[@]} -gt 0 ]; then
        DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=$bus "${wm_cmd[@]}" >"$logdir/$wm.log" 2>&1 &
        pids="$pids $!"
        wm_ready "$display" "$logdir" "${pids##* }" ||
            fail_start "$wm manages no window within 30 s (or ended)" "$logdir/$wm.log"
    fi
    if [ "$compositor" = picom ]; then
        DISPLAY=$display picom --config /dev/null --backend xrender --no-fading-openclose \
            >"$logdir/picom.log" 2>&1 &
        pids="$pids $!"
        compositor_ready "$display" "${pids##* }" ||
            fail_start "picom does not own _NET_WM_CM_S0 within 20 s" "$logdir/picom.log"
    elif [ "$compositor" = builtin ]; then
        compositor_ready "$display" "${pids##* }" ||
            fail_start "$wm does not composite (own _NET_WM_CM_S0) within 20 s" "$logdir/$wm.log"
    fi

    if [ -n "$icons" ]; then
        local icons_cmd=() class=""
        case "$icons" in
        xfdesktop) icons_cmd=(xfdesktop); class=Xfdesktop ;;
        caja) icons_cmd=(caja --force-desktop -n); class=Caja ;;
        pcmanfm) icons_cmd=(pcmanfm --desktop); class=Pcmanfm ;;
        nemo)
            # nemo refuses to run as root unless told to.
            if [ "$(id -u)" = 0 ]; then
                DBUS_SESSION_BUS_ADDRESS=$bus gsettings set org.nemo.preferences \
                    treat-root-as-normal true >>"$logdir/nemo.log" 2>&1 || true
            fi
            icons_cmd=(nemo-desktop); class=Nemo-desktop
            ;;
        esac
        DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=$bus setsid "${icons_cmd[@]}" >"$logdir/$icons.log" 2>&1 &
        pids="$pids $!"
        icons_ready "$display" "$class" "${pids##* }" ||
            fail_start "$icons maps no desktop window within 30 s" "$logdir/$icons.log"
    fi
    unset LUMORA_VD_SESSION

    echo "LUMORA_VD_DISPLAY=$display"
    echo "LUMORA_VD_PIDS='$pids'"
    echo "LUMORA_VD_LOGS=$logdir"
    if [ -n "$bus" ]; then echo "LUMORA_VD_BUS=$bus"; fi
}

stop() {
    local pids=${1:-}
    local p
    # The logs of the desktop whose X server is the first of these processes go with it, and so
    # do the processes whose environment names that desktop (those the session bus started).
    local first=${pids%% *} f more=""
    if [ -n "$first" ]; then
        # One grep over all desktops' pid files: a process per folder is slow once many exist.
        for f in $(grep -lxF -- "$first" /tmp/lumora-vd.*/xvfb.pid 2>/dev/null || true); do
            more="$more $(grep -lsxzF -- "LUMORA_VD_SESSION=${f%/xvfb.pid}" /proc/[0-9]*/environ 2>/dev/null |
                sed 's|^/proc/\([0-9]*\)/environ$|\1|' | xargs || true)"
            rm -rf "${f%/xvfb.pid}"
        done
    fi
    pids="$pids $more"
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
*) echo "usage: $0 start [--size WxH] [--monitors N] [--wm NAME] [--compositor picom|builtin|none] [--icons NAME] [--no-wm] [--no-compositor] [--wallpaper FILE] [--fbdir DIR] | stop PIDS" >&2; exit 2 ;;
esac
