#!/usr/bin/env bash
# Focus Dim without a compositing manager: lumora on a virtual desktop without picom, dim on,
# two windows. Nothing of Focus Dim is mapped (a translucent window would be drawn opaque black)
# and one log line says why; when picom starts the veils come; when it stops they go.
#   focus_dim_no_compositor.sh LUMORA_BINARY VIRTUAL_DESKTOP_SCRIPT
set -euo pipefail
lumora=$1
vd=$2

work=$(mktemp -d /tmp/lumora-e2e-dimnc.XXXXXX)
vd_pids=""
lumora_pid=""
picom_pid=""
xterm_pids=()
cleanup() {
    if [ -n "$lumora_pid" ]; then kill -TERM "$lumora_pid" 2>/dev/null || true; wait "$lumora_pid" 2>/dev/null || true; fi
    if [ -n "$picom_pid" ]; then kill "$picom_pid" 2>/dev/null || true; fi
    for p in "${xterm_pids[@]}"; do kill "$p" 2>/dev/null || true; done
    if [ -n "$vd_pids" ]; then bash "$vd" stop "$vd_pids"; fi
    rm -rf "$work"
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

eval "$(bash "$vd" start --size 1280x800 --no-compositor)"
vd_pids=$LUMORA_VD_PIDS
export DISPLAY=$LUMORA_VD_DISPLAY

for window in "one 60x20+100+100" "two 60x20+400+250"; do
    read -r title geometry <<<"$window"
    xterm -T "$title" -geometry "$geometry" &
    xterm_pids+=($!)
done
deadline=$((SECONDS + 20))
until [ "$(xdotool search --onlyvisible --name '^(one|two)$' 2>/dev/null | wc -l)" -ge 2 ]; do
    [ $SECONDS -lt $deadline ] || fail "the windows did not appear"
    sleep 0.1
done

printf '{"dimEnabled": true, "dimGrain": 30, "parallaxEnabled": false, "cursorEnabled": false,
 "cornersEnabled": false, "iconsAutoHide": false, "showWindowAtLaunch": false}\n' \
    >"$XDG_CONFIG_HOME/lumora/lumora.json"
"$lumora" >"$work/lumora.log" 2>&1 &
lumora_pid=$!

text="Focus Dim needs a compositing manager (such as picom) to draw its veils."
veils() { xdotool search --onlyvisible --name '^Lumora dim' 2>/dev/null | wc -l; }
deadline=$((SECONDS + 30))
until grep -qF "$text" "$work/lumora.log"; do
    kill -0 "$lumora_pid" 2>/dev/null || fail "lumora exited"
    [ $SECONDS -lt $deadline ] || fail "no log line saying a compositor is needed"
    sleep 0.1
done
sleep 2
[ "$(veils)" = 0 ] || fail "Focus Dim mapped windows without a compositor"
[ "$(grep -cF "$text" "$work/lumora.log")" = 1 ] || fail "the line was logged more than once"

# A compositor starts: the veils come.
picom --config /dev/null --backend xrender --no-fading-openclose >"$work/picom.log" 2>&1 &
picom_pid=$!
deadline=$((SECONDS + 20))
until [ "$(veils)" -ge 2 ]; do
    [ $SECONDS -lt $deadline ] || fail "no veils after the compositor started"
    sleep 0.1
done

# It stops: they go.
kill "$picom_pid"
wait "$picom_pid" 2>/dev/null || true
picom_pid=""
deadline=$((SECONDS + 20))
until [ "$(veils)" = 0 ]; do
    [ $SECONDS -lt $deadline ] || fail "veils stayed after the compositor stopped"
    sleep 0.1
done
kill -0 "$lumora_pid" 2>/dev/null || fail "lumora ended during the test"
echo "focus_dim_no_compositor: ok"
