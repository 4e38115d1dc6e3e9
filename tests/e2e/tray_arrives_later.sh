#!/usr/bin/env bash
# A tray host that starts after Lumora (a panel at login), with "show window at launch" off:
# the settings window stays unmapped for the grace period, then stands in for the missing tray;
# when the tray host starts, Lumora's icon is docked there and the stand-in window closes.
#   tray_arrives_later.sh LUMORA_BINARY VIRTUAL_DESKTOP_SCRIPT
# shellcheck source=lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/lib.sh" "$@"
printf '{"showWindowAtLaunch": false}\n' >"$settings"

desktop_start --size 1280x800

lumora_start "lumora did not start" logged "No system tray is running yet"
window_hidden Lumora || fail "the window was shown at once, with a tray still to come"
wait_until 30 "no stand-in window without a tray" window_shown Lumora
logged "the settings window is open instead" || fail "no log line for the stand-in"

spawn tray_pid "$work/trayer.log" trayer --edge top --align right --widthtype request --height 24
wait_until 20 "the icon was not docked in a tray that started later" docked
wait_until 10 "the stand-in window stayed open once the tray was there" window_hidden Lumora

lumora_stop TERM
echo "PASS"
