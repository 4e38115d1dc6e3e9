#!/usr/bin/env bash
# The tray on headless KWin, as a panel sees it: Lumora's status notifier item registers with
# the session's watcher, its menu is read over com.canonical.dbusmenu, and "Open Lumora" there
# opens the settings window as a Wayland toplevel of KWin's (no X server in the session).
#   tray_kwin.sh LUMORA KWIN_TOOL TRAY_HOST
source "$(dirname "$0")/kwin.sh" "$@"
tray_host=$3

# This test wants the settings window seen: no rule minimising it.
printf '[General]\ncount=0\nrules=\n' >"$home/.config/kwinrulesrc"
chown "$user:" "$home/.config/kwinrulesrc"
kwin_start

# The panel is there first (KWin alone has no watcher), as in a Plasma or waybar session.
as_user "$tray_host" >"$work/tray.log" 2>&1 &
pids+=($!)
wait_until 10 "the tray host did not start" grep -q '^ready' "$work/tray.log"
write_settings '{"showWindowAtLaunch": false, "parallaxEnabled": false}'
lumora_start

wait_until 20 "Lumora's item never registered with the watcher" grep -q '^item ' "$work/tray.log"
wait_until 10 "the item's menu was not read" grep -q '^entry ' "$work/tray.log"
grep -q '^error' "$work/tray.log" && fail "the tray host: $(grep '^error' "$work/tray.log")"
grep -q '^status Active$' "$work/tray.log" || fail "the item is not Active: $(cat "$work/tray.log")"
entries=$(sed -n 's/^entries //p' "$work/tray.log")
expected="Parallax Wallpaper|Cursor Blur|Auto-hide Desktop Icons|Focus Dim|Round Corners|-|"
expected+="Save Icon Positions|Restore Icon Positions|-|Open Lumora|Quit Lumora"
[ "$entries" = "$expected" ] || fail "the menu reads '$entries', not '$expected'"
grep -q "No system tray" "$work/lumora.log" && fail "Lumora did not see the tray"

# lumora_windows: KWin's windows of Lumora as "caption:minimised:normal", comma-separated.
lumora_windows() {
    kwin_query 'workspace.clientList().filter(c => c.resourceClass == "lumora")
        .map(c => c.caption + ":" + c.minimized + ":" + c.normalWindow).join(",")'
}
# With a tray (and not asked to show at launch) the settings window waits for the menu.
[ -z "$(lumora_windows)" ] || fail "a settings window opened at launch: $(lumora_windows)"

# "Open Lumora" clicked in the panel's menu (com.canonical.dbusmenu Event).
read -r _ service _ < <(grep '^item ' "$work/tray.log")
menu=$(sed -n 's/^menu //p' "$work/tray.log")
open_id=$(sed -n 's/^entry \([0-9]*\) Open Lumora$/\1/p' "$work/tray.log")
as_user busctl --user call "$service" "$menu" com.canonical.dbusmenu Event isvu "$open_id" \
    clicked i 0 0 || fail "the click on Open Lumora was refused"

# The settings window: a toplevel in KWin's window list, shown, not minimised. No X server runs
# in this session, so it can only be a Wayland one.
settings_shown() {
    local w
    w=$(lumora_windows)
    echo "$w"
    [[ "$w" == *":false:true" ]] && [[ "$w" != *,* ]]
}
wait_until 15 "'Open Lumora' did not open the settings window" settings_shown
echo "PASS: the tray item, its menu and Open Lumora on headless KWin ($(lumora_windows))"
