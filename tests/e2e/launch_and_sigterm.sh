#!/usr/bin/env bash
# lumora on a virtual desktop, with a temporary home holding the old cursor trail settings
# ("local.cursorblur": enabled = false, trailMs = 40): it comes up, migrates them, and SIGTERM
# ends it with status 0 and the migrated values written to lumora.json. SIGINT ends it the same
# way; the X server's end ends it with status 1 and a log line.
# Also: without a reachable X server it says so in one line and exits with status 1, with that
# line on stderr whatever the log settings.
#   launch_and_sigterm.sh LUMORA_BINARY VIRTUAL_DESKTOP_SCRIPT
# shellcheck source=lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/lib.sh" "$@"
config=$XDG_CONFIG_HOME/lumora

# No X server: one clear line, status 1.
set +e
DISPLAY=:4242 "$lumora" >"$work/lumora.log" 2>&1
status=$?
set -e
[ "$status" = 1 ] || fail "without an X server the exit status is $status, not 1"
logged "Cannot connect to the X server" || fail "no clear log line without an X server"
[ ! -e "$settings" ] || fail "settings were written without an X server"
# The same line reaches stderr, once, without a terminal and without LUMORA_LOG_STDERR (the log
# itself may go to the journal or syslog).
set +e
env -u LUMORA_LOG_STDERR DISPLAY=:4242 "$lumora" >/dev/null 2>"$work/stderr" </dev/null
status=$?
set -e
[ "$status" = 1 ] || fail "without an X server and a terminal the exit status is $status, not 1"
[ "$(grep -c "Cannot connect to the X server :4242" "$work/stderr")" = 1 ] ||
    fail "without a terminal stderr says: $(cat "$work/stderr")"

desktop_start --size 1280x800

# Up: the settings window is mapped. It is shown after the launch sequence, so SIGINT and
# SIGTERM are handled by then.
launch() { lumora_start "no window titled Lumora" window_shown Lumora; }

printf '{"enabled": false, "trailMs": 40}\n' >"$config/local.cursorblur.json"
launch
lumora_stop TERM

[ -f "$settings" ] || fail "no $settings"
grep -Eq '"cursorEnabled": false,?$' "$settings" || fail "cursorEnabled is not false: $(cat "$settings")"
# An integer, as the old domain held it (not 40.0).
grep -Eq '"cursorTrailMs": 40,?$' "$settings" || fail "cursorTrailMs is not 40: $(cat "$settings")"
grep -Eq '"migratedFromOldApps": true,?$' "$settings" || fail "migration flag not set"
[ "$(cat "$config/local.cursorblur.json")" = '{"enabled": false, "trailMs": 40}' ] ||
    fail "the old settings file was changed"

# SIGINT (Ctrl+C in the terminal that started it) ends it the same way.
launch
lumora_stop INT

# The X server goes away under it: one line saying so, status 1, the settings file intact.
before=$(cat "$settings")
launch
kill -KILL "$(desktop_server_pid)"
lumora_ends_after "the X server's end"
[ "$status" = 1 ] || fail "exit status after the X server's end is $status, not 1"
logged "connection to the X server is lost" || fail "no log line saying the X connection is lost"
[ "$(cat "$settings")" = "$before" ] || fail "the settings file changed when the X server ended"
echo "PASS"
