#!/usr/bin/env bash
# Builds Lumora (build/) and runs it.
#   With a display ($DISPLAY set): starts lumora on your X session, in the foreground.
#   Without one: starts a virtual desktop (Xvfb, openbox, picom) with a generated sample
#   wallpaper and a panel with a system tray (tint2) for lumora's tray icon, runs lumora there,
#   saves a screenshot of it every few seconds into a folder it
#   prints, and serves it over VNC on localhost when x11vnc is installed.
# Ctrl-C ends everything this script started.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target lumora -j "$(nproc)"
lumora=$PWD/build/src/app/lumora

if [ -n "${DISPLAY:-}" ]; then
    exec "$lumora"
fi

state=$(mktemp -d /tmp/lumora-run.XXXXXX)
shots=$state/screenshots
mkdir -p "$shots"
vd_pids=""
lumora_pid=""
shooter_pid=""
vnc_pid=""
panel_pid=""

finish() {
    trap - INT TERM EXIT
    echo
    echo "run: stopping"
    # lumora first, by SIGTERM: it restores the cursor and exits on its own.
    if [ -n "$lumora_pid" ]; then kill -TERM "$lumora_pid" 2>/dev/null || true; fi
    for p in $shooter_pid $vnc_pid $panel_pid; do kill "$p" 2>/dev/null || true; done
    if [ -n "$lumora_pid" ]; then
        local st=0
        wait "$lumora_pid" 2>/dev/null || st=$?
        echo "run: lumora exited with status $st"
        lumora_pid=""
    fi
    if [ -n "$vd_pids" ]; then bash scripts/virtual-desktop.sh stop "$vd_pids"; fi
    echo "run: screenshots and logs kept in $state"
}
trap finish INT TERM EXIT

# A sample wallpaper, the same on every run.
wallpaper=$state/wallpaper.jpg
if ! convert -size 960x540 -seed 7 plasma:'#264653'-'#e9c46a' -blur 0x3 \
        -resize 1920x1080! -quality 90 "$wallpaper" 2>"$state/convert.log"; then
    echo "run: no sample wallpaper (ImageMagick convert failed, see $state/convert.log)"
    wallpaper=""
fi

# In a session of its own, so that Ctrl-C reaches lumora first and the X server only when
# lumora has finished with it.
vd_env=$(setsid bash scripts/virtual-desktop.sh start --size 1920x1080) ||
    { echo "run: the virtual desktop did not start" >&2; exit 1; }
eval "$vd_env"
vd_pids=$LUMORA_VD_PIDS
export DISPLAY=$LUMORA_VD_DISPLAY
# hsetroot keeps the root pixmap after it exits and publishes it as _XROOTPMAP_ID, which the
# compositor paints and Lumora's root-pixmap wallpaper lookup reads.
if [ -n "$wallpaper" ]; then
    hsetroot -fill "$wallpaper" >/dev/null 2>&1 || echo "run: could not set the sample wallpaper"
fi
unset QT_QPA_PLATFORM
echo "run: virtual desktop on $DISPLAY"

# A panel along the bottom with a task list, a system tray and a clock, so that the tray icon
# and its menu show as on a real desktop. Started before lumora, which looks for a tray once.
cat >"$state/tint2rc" <<'TINT2'
panel_items = TSC
panel_position = bottom center horizontal
panel_size = 100% 32
panel_background_id = 1
panel_layer = top
panel_dock = 0
wm_menu = 1
rounded = 0
border_width = 0
background_color = #1e1e22 90
border_color = #000000 0
taskbar_mode = single_desktop
task_text = 1
task_icon = 1
task_maximum_size = 180 28
task_font_color = #e8e8ea 100
systray_padding = 6 2 6
systray_icon_size = 22
systray_sort = ascending
time1_format = %H:%M
clock_font_color = #e8e8ea 100
clock_padding = 8 0
TINT2
tint2 -c "$state/tint2rc" >"$state/tint2.log" 2>&1 &
panel_pid=$!
# The panel takes the tray selection as it maps its window.
for _ in $(seq 50); do
    if xdotool search --class tint2 >/dev/null 2>&1; then break; fi
    sleep 0.1
done
echo "run: panel with a system tray (tint2), log in $state/tint2.log"

LUMORA_LOG_STDERR=1 "$lumora" >"$state/lumora.log" 2>&1 &
lumora_pid=$!
echo "run: lumora started (pid $lumora_pid), log in $state/lumora.log"

(
    n=0
    while true; do
        sleep 3
        n=$((n + 1))
        shot=$(printf '%s/shot-%05d.png' "$shots" "$n")
        if import -display "$DISPLAY" -window root "$shot" 2>/dev/null; then
            cp -f "$shot" "$shots/latest.png"
            # Keep the last 40 screenshots.
            ls -1 "$shots"/shot-*.png 2>/dev/null | head -n -40 | xargs -r rm -f
        fi
    done
) &
shooter_pid=$!
echo "run: a screenshot every 3 s in $shots (latest.png is the newest)"

if command -v x11vnc >/dev/null 2>&1; then
    # Localhost only, and with a password: other local users can reach localhost too.
    password=$(head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 8)
    x11vnc -storepasswd "$password" "$state/vncpass" >/dev/null 2>&1
    x11vnc -display "$DISPLAY" -localhost -rfbauth "$state/vncpass" -forever -shared \
        -rfbport 5900 -autoport 5900 -o "$state/x11vnc.log" >/dev/null 2>&1 &
    vnc_pid=$!
    echo "run: VNC on localhost (port 5900 or the next free one, see $state/x11vnc.log)," \
        "password $password"
else
    echo "run: install x11vnc to watch the virtual desktop live; screenshots meanwhile"
fi

echo "run: Ctrl-C to stop"
set +e
wait "$lumora_pid"
status=$?
set -e
# Interrupted, the wait returns at once and finish() has reported lumora's own status.
if [ -n "$lumora_pid" ]; then
    lumora_pid=""
    echo "run: lumora exited with status $status"
fi
