#!/usr/bin/env bash
# The command line and the single instance, with the real binary on a virtual desktop with a
# tray host (trayer) and a temporary home:
#   --help, --version, a bad argument (status 2); without a running instance --open says so
#   (status 1) and --toggle corners changes lumora.json; Lumora started with "show window at
#   launch" off docks its icon in the tray and never maps its window; `lumora --toggle corners`
#   turns the corners on in the running instance (its corner windows appear) and in lumora.json;
#   a second plain `lumora` opens the window; `lumora --quit` ends the instance with status 0.
#   command_line.sh LUMORA_BINARY VIRTUAL_DESKTOP_SCRIPT
# shellcheck source=lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/lib.sh" "$@"

run_lumora --help
[ "$status" = 0 ] || fail "--help exits with $status"
for word in --open --toggle corners --save-icons --restore-icons --quit; do
    grep -q -- "$word" "$work/out" || fail "--help does not list $word"
done
run_lumora --version
[ "$status" = 0 ] || fail "--version exits with $status"
grep -Eqx 'lumora [0-9]+\.[0-9]+\.[0-9]+' "$work/out" || fail "--version prints: $(cat "$work/out")"
for bad in --bogus "--toggle" "--toggle everything" "--open --quit"; do
    # shellcheck disable=SC2086 # the cases are word lists
    run_lumora $bad
    [ "$status" = 2 ] || fail "'$bad' exits with $status, not 2"
    grep -q "^Usage: lumora" "$work/out" || fail "'$bad' prints no usage line"
done

# A settings file that cannot be written: the toggle says so, with status 1.
mkdir -p "$work/blocked"
echo "not a folder" >"$work/blocked/lumora"
XDG_CONFIG_HOME=$work/blocked DISPLAY=:4242 run_lumora --toggle dim
[ "$status" = 1 ] || fail "a toggle that could not be written exits with $status, not 1"
grep -q "could not be changed" "$work/out" || fail "a failed toggle says: $(cat "$work/out")"

desktop_start --size 1280x800

# No instance yet.
run_lumora --open
[ "$status" = 1 ] || fail "--open without an instance exits with $status, not 1"
grep -q "Lumora is not running" "$work/out" || fail "--open without an instance: $(cat "$work/out")"
run_lumora --toggle corners
[ "$status" = 0 ] || fail "--toggle without an instance exits with $status: $(cat "$work/out")"
grep -Eq '"cornersEnabled": true,?$' "$settings" || fail "cornersEnabled not set in the file"
run_lumora --toggle corners
grep -Eq '"cornersEnabled": false,?$' "$settings" || fail "cornersEnabled not cleared in the file"

printf '{"showWindowAtLaunch": false}\n' >"$settings"
spawn tray_pid "$work/trayer.log" trayer --edge top --align right --widthtype request --height 24
wait_until 20 "the tray host did not start" xdotool search --class '^trayer$'
# Every window the window manager takes on (a mapped settings window would be one).
spawn spy_pid "$work/clients" xprop -root -spy _NET_CLIENT_LIST
wait_until 10 "no client list" test -s "$work/clients"
clients_before=$(head -n 1 "$work/clients")

lumora_start "the tray icon was not docked in the tray" docked

run_lumora --toggle corners
[ "$status" = 0 ] || fail "--toggle corners exits with $status: $(cat "$work/out")"
wait_until 10 "the running instance shows no corners" xdotool search --name '^Lumora corners$'
grep -Eq '"cornersEnabled": true,?$' "$settings" || fail "cornersEnabled not true in lumora.json"

# Nothing was mapped at launch.
sort -u "$work/clients" | while read -r line; do
    [ "$line" = "$clients_before" ] || fail "a window was mapped at launch: $line"
done
window_hidden Lumora || fail "a window is open"

run_lumora
[ "$status" = 0 ] || fail "a second lumora exits with $status: $(cat "$work/out")"
wait_until 10 "a second lumora did not open the window" window_shown Lumora
[ "$(pgrep -c -x lumora -P $$ || true)" -le 1 ] || fail "a second instance is running"

run_lumora --quit
[ "$status" = 0 ] || fail "--quit exits with $status: $(cat "$work/out")"
# --quit returns once the instance has ended: by now it is gone or a zombie waiting for us.
case "$(ps -o stat= -p "$lumora_pid" 2>/dev/null || true)" in
"" | Z*) ;;
*) fail "lumora still runs after --quit returned" ;;
esac
lumora_ends_after "--quit"
[ "$status" = 0 ] || fail "the instance exited with $status after --quit"
[ ! -e "$(instance_socket)" ] || fail "the socket was left behind"
echo "PASS"
