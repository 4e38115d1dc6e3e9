#!/usr/bin/env bash
# lumora on a virtual desktop, with a temporary home holding the old cursor trail settings
# ("local.cursorblur": enabled = false, trailMs = 40): it comes up, migrates them, and SIGTERM
# ends it with status 0 and the migrated values written to lumora.json. SIGINT ends it the same
# way; the X server's end ends it with status 1 and a log line.
# Also: without a reachable X server it says so in one line and exits with status 1.
#   launch_and_sigterm.sh LUMORA_BINARY VIRTUAL_DESKTOP_SCRIPT
set -euo pipefail
lumora=$1
vd=$2

work=$(mktemp -d /tmp/lumora-e2e.XXXXXX)
vd_pids=""
lumora_pid=""
cleanup() {
    if [ -n "$lumora_pid" ]; then kill -9 "$lumora_pid" 2>/dev/null || true; fi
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
export LUMORA_LOG_STDERR=1
unset QT_QPA_PLATFORM # the real X11 platform plugin, not the test runner's offscreen one
config=$XDG_CONFIG_HOME/lumora
mkdir -p "$config"

# No X server: one clear line, status 1.
set +e
DISPLAY=:4242 "$lumora" >"$work/lumora.log" 2>&1
status=$?
set -e
[ "$status" = 1 ] || fail "without an X server the exit status is $status, not 1"
grep -q "Cannot connect to the X server" "$work/lumora.log" || fail "no clear log line without an X server"
[ ! -e "$config/lumora.json" ] || fail "settings were written without an X server"

eval "$(bash "$vd" start --size 1280x800)"
vd_pids=$LUMORA_VD_PIDS
export DISPLAY=$LUMORA_VD_DISPLAY

# Starts lumora and waits until it is up: the settings window is mapped. It is shown after the
# launch sequence, so SIGINT and SIGTERM are handled by then. X gives no event we can wait on
# from here: poll with a deadline.
launch() {
    "$lumora" >"$work/lumora.log" 2>&1 &
    lumora_pid=$!
    local deadline=$((SECONDS + 30))
    until xdotool search --onlyvisible --name '^Lumora$' >/dev/null 2>&1; do
        kill -0 "$lumora_pid" 2>/dev/null || fail "lumora exited before its window appeared"
        [ $SECONDS -lt $deadline ] || fail "no window titled Lumora within 30 s"
        sleep 0.1
    done
}
# Waits (20 s at most) for lumora to end after $1 and sets `status` to its exit status.
ended() {
    local deadline=$((SECONDS + 20))
    while kill -0 "$lumora_pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
    kill -0 "$lumora_pid" 2>/dev/null && fail "lumora still running 20 s after $1"
    set +e
    wait "$lumora_pid"
    status=$?
    set -e
    lumora_pid=""
}

printf '{"enabled": false, "trailMs": 40}\n' >"$config/local.cursorblur.json"
launch
kill -TERM "$lumora_pid"
ended SIGTERM
[ "$status" = 0 ] || fail "exit status after SIGTERM is $status, not 0"

settings=$config/lumora.json
[ -f "$settings" ] || fail "no $settings"
grep -Eq '"cursorEnabled": false,?$' "$settings" || fail "cursorEnabled is not false: $(cat "$settings")"
# An integer, as the old domain held it (not 40.0).
grep -Eq '"cursorTrailMs": 40,?$' "$settings" || fail "cursorTrailMs is not 40: $(cat "$settings")"
grep -Eq '"migratedFromOldApps": true,?$' "$settings" || fail "migration flag not set"
[ "$(cat "$config/local.cursorblur.json")" = '{"enabled": false, "trailMs": 40}' ] ||
    fail "the old settings file was changed"

# SIGINT (Ctrl+C in the terminal that started it) ends it the same way.
launch
kill -INT "$lumora_pid"
ended SIGINT
[ "$status" = 0 ] || fail "exit status after SIGINT is $status, not 0"

# The X server goes away under it: one line saying so, status 1, the settings file intact.
before=$(cat "$settings")
launch
xvfb=${vd_pids%% *}
kill -KILL "$xvfb"
ended "the X server's end"
[ "$status" = 1 ] || fail "exit status after the X server's end is $status, not 1"
grep -q "connection to the X server is lost" "$work/lumora.log" ||
    fail "no log line saying the X connection is lost"
[ "$(cat "$settings")" = "$before" ] || fail "the settings file changed when the X server ended"
echo "PASS"
