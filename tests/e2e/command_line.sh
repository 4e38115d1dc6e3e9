#!/usr/bin/env bash
# The command line and the single instance, with the real binary on a virtual desktop with a
# tray host (trayer) and a temporary home:
#   --help, a bad argument (status 2); without a running instance --open says so (status 1) and
#   --toggle corners changes lumora.json; Lumora started with "show window at launch" off docks
#   its icon in the tray and never maps its window; `lumora --toggle corners` turns the corners
#   on in the running instance (its corner windows appear) and in lumora.json; a second plain
#   `lumora` opens the window; `lumora --quit` ends the instance with status 0.
#   command_line.sh LUMORA_BINARY VIRTUAL_DESKTOP_SCRIPT
set -euo pipefail
lumora=$1
vd=$2

work=$(mktemp -d /tmp/lumora-e2e.XXXXXX)
vd_pids=""
lumora_pid=""
tray_pid=""
spy_pid=""
cleanup() {
    for p in $lumora_pid $tray_pid $spy_pid; do kill -9 "$p" 2>/dev/null || true; done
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
# Polls with a deadline: X gives no event a shell can wait on.
wait_for() { # SECONDS DESCRIPTION COMMAND...
    local deadline=$((SECONDS + $1)) what=$2
    shift 2
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $deadline ] || fail "$what"
        sleep 0.1
    done
}

export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config
export XDG_RUNTIME_DIR=$work/run
export LUMORA_LOG_STDERR=1
unset QT_QPA_PLATFORM
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/lumora"
chmod 700 "$XDG_RUNTIME_DIR"
settings=$XDG_CONFIG_HOME/lumora/lumora.json

run() { # runs lumora with the arguments, recording its status and output
    set +e
    "$lumora" "$@" >"$work/out" 2>&1
    status=$?
    set -e
}

run --help
[ "$status" = 0 ] || fail "--help exits with $status"
for word in --open --toggle corners --save-icons --restore-icons --quit; do
    grep -q -- "$word" "$work/out" || fail "--help does not list $word"
done
for bad in --bogus "--toggle" "--toggle everything" "--open --quit"; do
    # shellcheck disable=SC2086 # the cases are word lists
    run $bad
    [ "$status" = 2 ] || fail "'$bad' exits with $status, not 2"
    grep -q "^Usage: lumora" "$work/out" || fail "'$bad' prints no usage line"
done

# A settings file that cannot be written: the toggle says so, with status 1.
mkdir -p "$work/blocked"
echo "not a folder" >"$work/blocked/lumora"
XDG_CONFIG_HOME=$work/blocked DISPLAY=:4242 run --toggle dim
[ "$status" = 1 ] || fail "a toggle that could not be written exits with $status, not 1"
grep -q "could not be changed" "$work/out" || fail "a failed toggle says: $(cat "$work/out")"

eval "$(bash "$vd" start --size 1280x800)"
vd_pids=$LUMORA_VD_PIDS
export DISPLAY=$LUMORA_VD_DISPLAY

# No instance yet.
run --open
[ "$status" = 1 ] || fail "--open without an instance exits with $status, not 1"
grep -q "Lumora is not running" "$work/out" || fail "--open without an instance: $(cat "$work/out")"
run --toggle corners
[ "$status" = 0 ] || fail "--toggle without an instance exits with $status: $(cat "$work/out")"
grep -Eq '"cornersEnabled": true,?$' "$settings" || fail "cornersEnabled not set in the file"
run --toggle corners
grep -Eq '"cornersEnabled": false,?$' "$settings" || fail "cornersEnabled not cleared in the file"

printf '{"showWindowAtLaunch": false}\n' >"$settings"
trayer --edge top --align right --widthtype request --height 24 >"$work/trayer.log" 2>&1 &
tray_pid=$!
wait_for 20 "the tray host did not start" xdotool search --class '^trayer$'
# Every window the window manager takes on (a mapped settings window would be one).
xprop -root -spy _NET_CLIENT_LIST >"$work/clients" 2>&1 &
spy_pid=$!
wait_for 10 "no client list" test -s "$work/clients"
clients_before=$(head -n 1 "$work/clients")

"$lumora" >"$work/lumora.log" 2>&1 &
lumora_pid=$!
docked() { xwininfo -root -tree | grep -A4 '"panel": ("panel" "trayer")' | grep -q '("lumora" "Lumora")'; }
wait_for 30 "the tray icon was not docked in the tray" docked
kill -0 "$lumora_pid" || fail "lumora exited"

run --toggle corners
[ "$status" = 0 ] || fail "--toggle corners exits with $status: $(cat "$work/out")"
wait_for 10 "the running instance shows no corners" xdotool search --name '^Lumora corners$'
grep -Eq '"cornersEnabled": true,?$' "$settings" || fail "cornersEnabled not true in lumora.json"

# Nothing was mapped at launch.
sort -u "$work/clients" | while read -r line; do
    [ "$line" = "$clients_before" ] || fail "a window was mapped at launch: $line"
done
[ -z "$(xdotool search --onlyvisible --name '^Lumora$' 2>/dev/null)" ] || fail "a window is open"

run
[ "$status" = 0 ] || fail "a second lumora exits with $status: $(cat "$work/out")"
wait_for 10 "a second lumora did not open the window" xdotool search --onlyvisible --name '^Lumora$'
[ "$(pgrep -c -x lumora -P $$ || true)" -le 1 ] || fail "a second instance is running"

run --quit
[ "$status" = 0 ] || fail "--quit exits with $status: $(cat "$work/out")"
# --quit returns once the instance has ended: by now it is gone or a zombie waiting for us.
case "$(ps -o stat= -p "$lumora_pid" 2>/dev/null || true)" in
"" | Z*) ;;
*) fail "lumora still runs after --quit returned" ;;
esac
set +e
wait "$lumora_pid"
status=$?
set -e
lumora_pid=""
[ "$status" = 0 ] || fail "the instance exited with $status after --quit"
[ ! -e "$XDG_RUNTIME_DIR/lumora-${DISPLAY#:}.socket" ] || fail "the socket was left behind"
echo "PASS"
