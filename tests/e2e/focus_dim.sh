#!/usr/bin/env bash
# Focus Dim end to end: lumora on a virtual desktop with picom, two white windows and a light
# blue wallpaper, dim on at 50 % in black. Read back from the screen:
#   - the back window is about half grey, the front one white, the wallpaper half dimmed;
#   - a click on the back window makes it bright at once and dims the other;
#   - a click on the bare desktop (release on) brings the display back to full brightness until
#     another window comes forward;
#   - a window of an excluded class stays bright;
#   - a veil follows a window moved with xdotool.
#   focus_dim.sh LUMORA_BINARY VIRTUAL_DESKTOP_SCRIPT
set -euo pipefail
lumora=$1
vd=$2

work=$(mktemp -d /tmp/lumora-e2e-dim.XXXXXX)
vd_pids=""
lumora_pid=""
xterm_pids=()
cleanup() {
    if [ -n "$lumora_pid" ]; then kill -TERM "$lumora_pid" 2>/dev/null || true; wait "$lumora_pid" 2>/dev/null || true; fi
    for p in "${xterm_pids[@]}"; do kill "$p" 2>/dev/null || true; done
    if [ -n "$vd_pids" ]; then bash "$vd" stop "$vd_pids"; fi
    if [ -n "${LUMORA_E2E_KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    echo "--- lumora output:" >&2
    cat "$work/lumora.log" >&2 2>/dev/null || true
    exit 1
}

export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config
export XDG_CACHE_HOME=$HOME/.cache
export LUMORA_LOG_STDERR=1
unset QT_QPA_PLATFORM
mkdir -p "$XDG_CONFIG_HOME/lumora"

# Wallpaper (128, 192, 255): dimmed by half in black it reads (64, 96, 128).
convert -size 1280x800 xc:'#80c0ff' "$work/wallpaper.png"
eval "$(bash "$vd" start --size 1280x800 --wallpaper "$work/wallpaper.png")"
vd_pids=$LUMORA_VD_PIDS
export DISPLAY=$LUMORA_VD_DISPLAY

# A white window: an xterm with nothing visible in it.
white() { # title geometry [class]
    local extra=()
    if [ -n "${3:-}" ]; then extra=(-class "$3"); fi
    xterm -T "$1" -geometry "$2" -bg white -fg white -cr white -b 0 \
        -xrm 'XTerm*allowTitleOps: false' "${extra[@]}" &
    xterm_pids+=($!)
    local deadline=$((SECONDS + 20))
    until xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; do
        [ $SECONDS -lt $deadline ] || fail "window $1 did not appear"
        sleep 0.1
    done
}
activate() { xdotool search --name "^$1\$" windowactivate --sync >/dev/null; }

# The colour at (x, y) of the screen as "r g b" (0...255).
shot() { import -window root "$work/shot.png"; }
pixel() {
    convert "$work/shot.png" -crop "1x1+$1+$2" -depth 8 txt:- |
        sed -n '2s/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p'
}
near() { # what x y r g b tolerance
    local got r g b
    got=$(pixel "$2" "$3")
    read -r r g b <<<"$got"
    local d1=$((r - $4)) d2=$((g - $5)) d3=$((b - $6))
    if [ ${d1#-} -gt "$7" ] || [ ${d2#-} -gt "$7" ] || [ ${d3#-} -gt "$7" ]; then
        cp "$work/shot.png" "$work/fail.png"
        fail "$1: ($2, $3) is ($got), expected about ($4 $5 $6)"
    fi
}

# Window centres: back (100, 100) and front (500, 250), each about 400 x 260 pixels.
white back 66x20+100+100
white front 66x20+500+250
activate front
cat >"$XDG_CONFIG_HOME/lumora/lumora.json" <<JSON
{"dimEnabled": true, "dimIntensity": 50, "dimColorHex": "000000", "dimFadeMs": 200,
 "dimReleaseOnDesktop": true, "dimExcluded": ["Bright"], "dimKeepApp": false,
 "parallaxEnabled": false, "cursorEnabled": false, "cornersEnabled": false,
 "iconsAutoHide": false, "showWindowAtLaunch": false}
JSON
"$lumora" >"$work/lumora.log" 2>&1 &
lumora_pid=$!

deadline=$((SECONDS + 30))
until xdotool search --onlyvisible --name '^Lumora dim$' >/dev/null 2>&1 &&
    [ "$(xdotool search --onlyvisible --name '^Lumora dim$' | wc -l)" -ge 2 ]; do
    kill -0 "$lumora_pid" 2>/dev/null || fail "lumora exited"
    [ $SECONDS -lt $deadline ] || fail "no veil within 30 s"
    sleep 0.1
done
# Without a tray the settings window stays open at launch: out of the way with it.
deadline=$((SECONDS + 10))
until xdotool search --onlyvisible --name '^Lumora$' >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || break
    sleep 0.1
done
if xdotool search --onlyvisible --name '^Lumora$' >/dev/null 2>&1; then
    xdotool search --onlyvisible --name '^Lumora$' windowminimize --sync
fi
activate front
sleep 1

backX=150 backY=200 frontX=700 frontY=380 wallX=1100 wallY=120
shot
near "back window half grey" $backX $backY 128 128 128 14
near "front window white" $frontX $frontY 255 255 255 6
near "wallpaper half dimmed" $wallX $wallY 64 96 128 12

# A click on the back window: bright at once (no fade), the other dims.
xdotool mousemove $backX $backY click 1
sleep 0.12
shot
near "clicked window bright at once" $backX $backY 255 255 255 6
sleep 0.6
shot
near "the other window dimmed" $frontX $frontY 128 128 128 14

# A click on the bare desktop: the display is released.
xdotool mousemove $wallX $wallY click 1
sleep 0.6
shot
near "released wallpaper" $wallX $wallY 128 192 255 6
near "released window" $frontX $frontY 255 255 255 6
# ... until another window comes forward.
activate front
sleep 0.6
shot
near "dim again: wallpaper" $wallX $wallY 64 96 128 12
near "dim again: back window" $backX $backY 128 128 128 14

# An excluded class stays bright behind the front window.
white bright 30x10+900+500 Bright
activate front
sleep 0.6
shot
near "excluded window bright" 980 560 255 255 255 6

# A veil follows a window moved with xdotool.
xdotool search --name '^back$' windowmove --sync 150 450
sleep 0.5
shot
near "moved window still dimmed" 200 560 128 128 128 14
near "its old place shows the wallpaper" 150 130 64 96 128 12

kill -0 "$lumora_pid" 2>/dev/null || fail "lumora ended during the test"
echo "focus_dim: ok"
