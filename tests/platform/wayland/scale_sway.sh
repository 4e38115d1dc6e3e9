#!/usr/bin/env bash
# Lumora on headless sway 1.7, which offers no fractional scales: on an output at 1.5 the corners
# are drawn at the integer scale sway gives clients (2: buffers of twice their logical size,
# shown at it through the viewport; sway scales them down), and drawn again at 1 when the
# output's scale changes while Lumora runs; an output added at scale 2 beside it gets corners
# at 2 while the first one's stay at 1. Read from
# Lumora's own protocol log (WAYLAND_DEBUG); Qt draws offscreen, so the log is Lumora's alone.
#   scale_sway.sh LUMORA VIRTUAL_POINTER
source "$(dirname "$0")/sway.sh" "$@"
surfaces_log=$(dirname "$0")/surfaces_log.py

sway_start "output HEADLESS-1 scale 1.5"
write_settings '{"cornersEnabled": true, "cornersRadius": 24, "parallaxEnabled": false,
  "cursorEnabled": false, "showWindowAtLaunch": false}'
as_user env DISPLAY=:77 QT_QPA_PLATFORM=offscreen WAYLAND_DEBUG=1 "$lumora" >"$work/lumora.log" 2>&1 &
lumora_pid=$!
pids+=("$lumora_pid")

judge() { python3 "$surfaces_log" "$work/lumora.log" "$1"; }
wait_until 20 "at 1.5 the corners are not drawn at sway's integer scale 2" judge "
p == [] and len(s['lumora-corners']) == 4 and drawn_at('lumora-corners', 2)"
as_user swaymsg output HEADLESS-1 scale 1 >/dev/null
wait_until 20 "the output went to scale 1, the corners did not follow" judge "
len(s['lumora-corners']) == 4 and drawn_at('lumora-corners', 1)"
as_user swaymsg create_output >/dev/null
as_user swaymsg -- output HEADLESS-2 mode --custom 800x600 position 1280 0 scale 2 >/dev/null
wait_until 20 "the added output at 2 has no corners drawn at 2 beside the first one's at 1" judge "
sorted(x['buffer'][0] / x['dest'][0] for x in s['lumora-corners']) == [1] * 4 + [2] * 4"
echo "scales on sway: ok"
