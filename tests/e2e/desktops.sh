#!/usr/bin/env bash
# The same end-to-end checks of lumora on each X11 desktop that users run (one row of the table
# below): the rounded corners, the parallax wallpaper, Focus Dim, the cursor trail and, where the
# desktop has icons, their auto-hide and a restore of their positions. Read back from the screen.
#   desktops.sh LUMORA_BINARY VIRTUAL_DESKTOP_SCRIPT ROW
# Each check runs on its own and says what it saw, with numbers; the row fails when one fails,
# except the ones the table marks as known failures (they run, and are reported either way).
# LUMORA_E2E_KEEP=1 keeps the work folder with a screenshot of every failed check.
# shellcheck source=lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/lib.sh" "$1" "$2"
row=${3:?"usage: $0 LUMORA_BINARY VIRTUAL_DESKTOP_SCRIPT ROW"}
here=$(cd "$(dirname "$0")" && pwd)

# --- the rows ---------------------------------------------------------------------------------
# name        | the desktop (scripts/virtual-desktop.sh options)
rows="
kwin          | --wm kwin
mutter        | --wm mutter
cinnamon      | --wm muffin
xfce          | --wm xfwm4 --icons xfdesktop
mate          | --wm marco --icons caja
i3            | --wm i3
i3-picom      | --wm i3 --compositor picom
openbox       | --wm openbox --compositor picom --icons pcmanfm
"
# Checks that fail today, each with its reason: row | check | reason. They run and are reported
# ("known failure, still fails" or "known failure, PASSES now: take it off the list"); they do
# not fail the row.
known="
kwin     | dim-fit  | known failure: Breeze draws a 1-pixel outline just outside the frame; the veil covers the frame only, so that line keeps 80 % of its brightness (1274 pixels)
"

options=$(awk -F'|' -v r="$row" '{ gsub(/ /, "", $1) } $1 == r { print $2 }' <<<"$rows")
[ -n "$options" ] || { echo "desktops.sh: no row named $row" >&2; exit 2; }
known_reason() { # CHECK: the reason it is listed as a known failure of this row, or nothing
    awk -F'|' -v r="$row" -v c="$1" '{ gsub(/ /, "", $1); gsub(/ /, "", $2) }
        $1 == r && $2 == c { sub(/^ +/, "", $3); print $3 }' <<<"$known"
}
# shellcheck disable=SC2086 # the options are words
set -- $options
icons=""
composited=1
while [ $# -gt 0 ]; do
    case "$1" in
    --icons) icons=$2; shift ;;
    --compositor) if [ "$2" = none ]; then composited=0; fi; shift ;;
    --wm) if [ "$2" = i3 ]; then composited=0; fi; shift ;;
    esac
    shift
done
case "$options" in *"--compositor picom"*) composited=1 ;; esac
if [ -n "$icons" ]; then
    tool=$icons
    [ "$icons" = nemo ] && tool=nemo-desktop
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
fi

# --- the desktop ------------------------------------------------------------------------------
W=1280 H=800
# The parallax picture: a checkerboard of two colours that no desktop shows by itself, so that
# where it shows and how it moves can be read off the screen.
convert -size 128x128 xc:'#e67828' -fill '#288cc8' -draw 'rectangle 0,0 63,63' \
    -draw 'rectangle 64,64 127,127' -write mpr:tile +delete -size ${W}x$H tile:mpr:tile \
    "$work/checkers.png"
export GSETTINGS_BACKEND=${GSETTINGS_BACKEND:-dconf}
mkdir -p "$HOME/Desktop" "$XDG_CONFIG_HOME/pcmanfm/default"
# pcmanfm: its own wallpaper and settings, which a restore must keep.
convert -size ${W}x$H gradient:'#204060-#406080' "$HOME/wall.png"
printf '[*]\nwallpaper_mode=crop\nwallpaper_common=1\nwallpaper=%s\ndesktop_bg=#204060\ndesktop_fg=#ffffff\nshow_trash=1\n' \
    "$HOME/wall.png" >"$XDG_CONFIG_HOME/pcmanfm/default/desktop-items-0.conf"
cat >"$settings" <<JSON
{"parallaxEnabled": true, "customImage": "$work/checkers.png",
 "cornersEnabled": false, "cornersRadius": 24,
 "dimEnabled": false, "dimIntensity": 50, "dimColorHex": "000000", "dimFadeMs": 100,
 "dimKeepApp": false, "dimReleaseOnDesktop": true,
 "cursorEnabled": false, "cursorTrailMs": 300, "cursorOpacity": 100, "cursorDrawSpeed": 5,
 "cursorHideWhenFast": false,
 "iconsAutoHide": false, "iconsDelay": 2.0, "iconsFadeMs": 150.0, "autoRestore": false,
 "showWindowAtLaunch": false, "migratedFromOldApps": true}
JSON

t_start=$(now_us)
# shellcheck disable=SC2086
desktop_start --size ${W}x$H $options
echo "$row: desktop ($options) ready in $((($(now_us) - t_start) / 1000)) ms"

# A tray host, as every desktop has one (else the settings window opens as its stand-in).
spawn tray_pid "$work/trayer.log" trayer --edge top --align center --widthtype request --height 24
wait_until 20 "the tray host did not start" xdotool search --class '^trayer$'

# Two application windows (white) and, in the bottom-right corner, a small override-redirect
# window that logs the clicks it gets.
window() { # NAME GEOMETRY COLOUR [--override]
    spawn "${1}_pid" "$work/$1.log" python3 "$here/testwindow.py" "lumora-$1" "${@:2}"
    wait_until 20 "window lumora-$1 did not appear" window_shown "lumora-$1"
}
window back 360x240+200+150 ffffff
window front 360x240+640+330 ffffff
window probe 40x40+1240+760 00ff00 --override
# Where they really are (a window manager may move them a little): their centres.
# geometry ID: "X Y W H" of a window on the screen (xdotool's getwindowgeometry counts the
# frame's offset twice under some window managers).
geometry() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
        /Width:/ { w = $2 } /Height:/ { h = $2 } END { print x, y, w, h }'
}
centre() {
    local x y w h
    read -r x y w h < <(geometry "$(xdotool search --name "^lumora-$1\$" | head -1)")
    echo $((x + w / 2)) $((y + h / 2))
}
read -r backX backY < <(centre back)
read -r frontX frontY < <(centre front)
# A patch of bare desktop: top right, clear of the windows, the icons and the tray.
patchX=1040 patchY=60 patchW=200 patchH=200
restX=1100 restY=700 # where the pointer rests: bare desktop

# --- helpers ----------------------------------------------------------------------------------
# Whether the screen (or the area given) reads the same twice in a row, 0.2 s apart.
at_rest() { # [X Y W H]
    screen_read rest1 "$@"
    sleep 0.2
    screen_read rest2 "$@"
    local n
    n=$(differing rest1 rest2)
    [ "$n" = 0 ] || { echo "$n pixels changed within 0.2 s"; false; }
}
settle() { wait_until 10 "the screen never came to rest" at_rest "$@"; }
# crop NAME FROM X Y W H: an area of an area read before, as an area of its own.
crop() {
    local fx fy fw fh
    read -r fx fy fw fh <"$work/$2.area"
    convert -size "${fw}x$fh" -depth 8 "rgb:$work/$2.rgb" -crop "${5}x$6+$(($3 - fx))+$(($4 - fy))" \
        +repage -depth 8 "rgb:$work/$1.rgb"
    echo "$3 $4 $5 $6" >"$work/$1.area"
}
# mean NAME: the mean brightness (0...255, the mean of R, G and B) of an area read before.
mean() {
    od -An -v -tu1 "$work/$1.rgb" | awk '{ for (i = 1; i <= NF; i++) { s += $i; n++ } }
        END { printf "%d\n", n ? s / n : 0 }'
}
# near NAME R G B TOLERANCE: the share (percent) of an area's pixels within TOLERANCE of a colour.
near() {
    od -An -v -tu1 -w3 "$work/$1.rgb" | awk -v r="$2" -v g="$3" -v b="$4" -v t="$5" '
        function d(a, b) { return a > b ? a - b : b - a }
        { n++ } d($1, r) <= t && d($2, g) <= t && d($3, b) <= t { k++ }
        END { printf "%d\n", n ? 100 * k / n : 0 }'
}
# A module on or off, by the command line as a user would; lumora.json says when it took effect.
module() { # NAME(parallax|cursor|icons|dim|corners) KEY on|off
    local want=false
    [ "$3" = on ] && want=true
    if ! setting_is "$2" "$want" >/dev/null; then
        run_lumora --toggle "$1"
        [ "$status" = 0 ] || fail "--toggle $1 exits with $status: $(cat "$work/out")"
        wait_until 5 "--toggle $1 did not set $2 to $want" setting_is "$2" "$want"
    fi
}
# Moves the pointer to (X, Y) in STEPS steps (the parallax follows motion, not jumps).
glide() { # X Y [STEPS]
    local x0 y0 steps=${3:-10} i
    eval "$(xdotool getmouselocation --shell)"
    x0=$X y0=$Y
    local args=()
    for ((i = 1; i <= steps; i++)); do
        args+=(mousemove $((x0 + ($1 - x0) * i / steps)) $((y0 + ($2 - y0) * i / steps)) sleep 0.02)
    done
    xdotool "${args[@]}"
}

# --- the checks -------------------------------------------------------------------------------
results=()
failed=0
# run_check NAME FUNCTION: runs one check (in a subshell: a failure ends only the check) and
# records what came of it.
run_check() {
    local name=$1 out status reason t0
    t0=$(now_us)
    set +e
    out=$("$2" 2>&1)
    status=$?
    set -e
    reason=$(known_reason "$name")
    local took=$((($(now_us) - t0) / 1000))
    if [ "$status" = 0 ] && [ -z "$reason" ]; then
        results+=("ok      $name (${took} ms)")
    elif [ "$status" = 0 ]; then
        results+=("XPASS   $name: known failure PASSES now: take it off the list ($reason)")
    else
        local shot=""
        if [ -n "${LUMORA_E2E_KEEP:-}" ]; then
            shot=" [screen: $work/failed-$name.png]"
            import -silent -window root "$work/failed-$name.png" 2>/dev/null || true
        fi
        if [ -n "$reason" ]; then
            results+=("known   $name: ${out##*$'\n'} ($reason)$shot")
        else
            results+=("FAIL    $name: ${out##*$'\n'}$shot")
            failed=1
        fi
    fi
    echo "${results[-1]}"
}

lumora_start "lumora did not come up" listening
wait_until 20 "no parallax window" window_shown "Lumora wallpaper"
xdotool mousemove $restX $restY
settle

check_corners() {
    settle
    screen_read before
    module corners cornersEnabled on
    local c
    for c in "0 0" "$((W - 1)) 0" "0 $((H - 1))" "$((W - 1)) $((H - 1))"; do
        # shellcheck disable=SC2086
        wait_until 5 "corner ($c) not black" color_near $c 0 0 0 8
    done
    settle
    screen_read after
    # Every changed pixel lies in one of the four corner squares (of twice the radius: the
    # smoothed curve reaches further than a circle's).
    local outside
    outside=$({ cmp -l "$work/before.rgb" "$work/after.rgb" || true; } | awk -v w=$W -v h=$H -v r=48 '
        { p = int(($1 - 1) / 3); if (p == last) next; last = p; x = p % w; y = int(p / w)
          if ((x >= r && x < w - r) || (y >= r && y < h - r)) { n++; if (!fx) { fx = x; fy = y } } }
        END { printf "%d", n; if (n) printf " (first at %d, %d)", fx, fy }')
    [ "${outside%% *}" = 0 ] || fail "the corners changed ${outside} pixels outside the corner squares"
}
# The corners stay above the parallax wallpaper when it is switched on after them.
check_corners_after_parallax() {
    module corners cornersEnabled on
    module parallax parallaxEnabled off
    module parallax parallaxEnabled on
    wait_until 20 "no parallax window" window_shown "Lumora wallpaper"
    settle
    local c
    for c in "0 0" "$((W - 1)) 0" "0 $((H - 1))" "$((W - 1)) $((H - 1))"; do
        # shellcheck disable=SC2086
        check "corner ($c) is not black once the parallax came back" color_near $c 0 0 0 8
    done
}
check_corner_clicks() {
    : >"$work/probe.log.mark"
    local before
    before=$(grep -c press "$work/probe.log" || true)
    xdotool mousemove $((W - 3)) $((H - 3)) click 1
    xdotool mousemove $restX $restY
    clicked() {
        local n
        n=$(grep -c press "$work/probe.log" || true)
        [ "$n" -gt "$before" ] || { echo "the window under the bottom-right corner got $((n - before)) clicks"; false; }
    }
    wait_until 3 "a click on the corner did not pass through" clicked
}
check_parallax() {
    settle
    screen_read patch $patchX $patchY $patchW $patchH
    local share
    share=$(( $(near patch 230 120 40 60) + $(near patch 40 140 200 60) ))
    [ "$share" -ge 60 ] || fail "the desktop patch at ($patchX, $patchY) shows $share % of the parallax picture's colours, not 60 %"
    local r g b
    for w in back front; do
        local x=$backX y=$backY
        [ $w = front ] && x=$frontX y=$frontY
        screen_read px "$x" "$y" 1 1
        read -r r g b <<<"$(pixel px "$x" "$y")"
        [ "$r" -ge 235 ] && [ "$g" -ge 235 ] && [ "$b" -ge 235 ] ||
            fail "the $w window is hidden: its centre ($x, $y) reads ($r $g $b), not white"
    done
}
check_parallax_moves() {
    settle
    screen_read still $patchX $patchY $patchW $patchH
    glide 300 650 12
    moved() {
        screen_read now $patchX $patchY $patchW $patchH
        local n
        n=$(differing still now)
        [ "$n" -ge $((patchW * patchH / 10)) ] || { echo "$n of $((patchW * patchH)) pixels of the desktop patch changed"; false; }
    }
    wait_until 5 "the parallax did not move with the pointer" moved
    glide $restX $restY 12
}
# frame NAME: "X Y W H" of what the window manager draws of a window: the client grown by
# _NET_FRAME_EXTENTS, or the window manager's frame (the client's top-level ancestor).
frame() {
    local id ext
    id=$(xdotool search --name "^lumora-$1\$" | head -1)
    ext=$(xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p' | tr -d ,)
    if [ -n "$ext" ]; then
        local l r t b x y w h
        read -r l r t b <<<"$ext"
        read -r x y w h < <(geometry "$id")
        echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
    else
        local top=$id parent
        while parent=$(xwininfo -children -id "$top" | awk '/Parent window id:/ { print $4 }') &&
            [ "$(xwininfo -root | awk '/Window id:/ { print $4 }')" != "$parent" ]; do
            top=$parent
        done
        geometry "$top"
    fi
}
# around NAME X Y W H: reads the frame and a margin of 12 pixels around it.
around() { screen_read "$1" $(($2 - 12)) $(($3 - 12)) $(($4 + 24)) $(($5 + 24)); }
# dimmed_once LIT DIM X Y W H back|front: compares two reads of a frame and its margin, pixel by
# pixel. Each should keep half its brightness (a third to two thirds), except, around the front
# window, the frame itself, which keeps all of it (85 % or more). A few pixels may differ (up to
# 100: the window manager's own rounded corners, antialiasing); more are named.
dimmed_once() {
    local bad
    bad=$(paste -d' ' <(od -An -v -tu1 -w3 "$work/$1.rgb") <(od -An -v -tu1 -w3 "$work/$2.rgb") |
        awk -v fx=12 -v fy=12 -v fw="$5" -v fh="$6" -v w=$(($5 + 24)) -v ox=$(($3 - 12)) -v oy=$(($4 - 12)) -v which="$7" '
        { lit = $1 + $2 + $3; dim = $4 + $5 + $6; x = (NR - 1) % w; y = int((NR - 1) / w) }
        lit < 60 { next }
        { inside = x >= fx && x < fx + fw && y >= fy && y < fy + fh
          q = dim / lit
          want = (which == "front" && inside) ? "bright" : "half"
          if (want == "bright" ? q < 0.85 : (q < 0.33 || q > 0.67)) {
              n++
              if (!first) first = sprintf("(%d, %d) %s the frame keeps %d %% of its brightness, not %s",
                  x + ox, y + oy, inside ? "inside" : "outside", 100 * q, want == "bright" ? "all" : "half")
          } }
        END { print n + 0, first }')
    [ "${bad%% *}" -le 100 ] || { echo "${bad%% *} pixels are dimmed wrongly, e.g. ${bad#* }"; false; }
}
# The colour at (X, Y) has each channel within TOL of V (grey).
grey_near() { color_near "$1" "$2" "$3" "$3" "$3" "$4"; }
check_dim() {
    if [ "$composited" = 0 ]; then
        module dim dimEnabled on
        wait_until 10 "no log line saying Focus Dim needs a compositor" \
            logged "Focus Dim needs a compositing manager"
        module dim dimEnabled off
        return 0
    fi
    xdotool mousemove "$frontX" "$frontY" click 1
    settle
    screen_read patch $patchX $patchY $patchW $patchH
    local lit
    lit=$(mean patch)
    local bf ff
    bf=$(frame back) ff=$(frame front)
    # shellcheck disable=SC2086
    around lit-back $bf
    # shellcheck disable=SC2086
    around lit-front $ff
    module dim dimEnabled on
    wait_until 5 "the back window was not dimmed" grey_near "$backX" "$backY" 128 24
    check "the focused front window was dimmed" grey_near "$frontX" "$frontY" 255 12
    settle
    # shellcheck disable=SC2086
    around dim-back $bf
    # shellcheck disable=SC2086
    around dim-front $ff
    echo "$bf" >"$work/back.frame"
    echo "$ff" >"$work/front.frame"
    dimmed() {
        screen_read patch $patchX $patchY $patchW $patchH
        local m
        m=$(mean patch)
        [ $((m * 100)) -ge $((lit * 30)) ] && [ $((m * 100)) -le $((lit * 70)) ] ||
            { echo "the desktop patch's mean brightness is $m, was $lit before"; false; }
    }
    wait_until 5 "the desktop was not dimmed by half" dimmed
    # The other window takes the focus: it is bright, the first one dims.
    xdotool mousemove "$backX" "$backY" click 1
    wait_until 3 "the clicked back window did not brighten" grey_near "$backX" "$backY" 255 12
    wait_until 5 "the front window was not dimmed once the back one had the focus" \
        grey_near "$frontX" "$frontY" 128 24
    module dim dimEnabled off
    wait_until 5 "the front window stayed dimmed with Focus Dim off" grey_near "$frontX" "$frontY" 255 12
}
# The veils fit the windows as the window manager draws them (read by check_dim): all of the
# back window and the desktop around it are dimmed by half once (no bright wedge, no darker
# halo), all of the front window stays bright and the desktop right around it is dimmed.
check_dim_fit() {
    [ -s "$work/front.frame" ] || fail "the dim check did not get as far as reading the windows"
    local bf ff
    bf=$(cat "$work/back.frame") ff=$(cat "$work/front.frame")
    # shellcheck disable=SC2086
    check "the veil does not fit the back window" dimmed_once lit-back dim-back $bf back
    # shellcheck disable=SC2086
    check "the focused window is not bright to its edges" dimmed_once lit-front dim-front $ff front
}
check_trail() {
    module parallax parallaxEnabled off # a still background: only the trail changes
    module dim dimEnabled off
    local y=$((frontY - 40))
    xdotool mousemove $((frontX - 160)) $((y + 30))
    band() { screen_read "$1" $((frontX - 170)) "$y" 340 60; }
    settle $((frontX - 170)) "$y" 340 60
    band before
    module cursor cursorEnabled on
    if [ "$composited" = 0 ]; then
        wait_until 10 "no log line saying the trail needs a compositor" \
            logged "The cursor trail needs a compositing manager"
        module cursor cursorEnabled off
        return 0
    fi
    copies() {
        band during
        local n=0 count
        for count in $(differing before during 40); do
            if [ "$count" -gt 20 ]; then n=$((n + 1)); fi
        done
        [ "$n" -ge 3 ] || { echo "copies of the cursor in $n of 9 columns of 40 pixels"; false; }
    }
    # Sweeps to and fro across the band for a few seconds while the screen is read.
    local i j args=()
    for ((i = 0; i < 8; i++)); do
        args+=(mousemove $((frontX - 160)) $((y + 30)))
        for ((j = 0; j < 30; j++)); do args+=(mousemove_relative -- 10 0 sleep 0.01); done
    done
    xdotool "${args[@]}" &
    local mover=$!
    wait_until 4 "no copies of the cursor along its path" copies
    kill "$mover" 2>/dev/null || true
    wait "$mover" 2>/dev/null || true
    module cursor cursorEnabled off
}

# Icons: notes.txt is created while the icon manager runs, so that its icon is the area that
# changes then.
icon_box="" # x y w h of the icon of notes.txt, found by check_icon_appears
find_icon() {
    screen_read desk
    local box
    box=$({ cmp -l "$work/desk0.rgb" "$work/desk.rgb" || true; } | awk -v w=$W '
        { p = int(($1 - 1) / 3); if (p == last) next; last = p; x = p % w; y = int(p / w)
          if (!n++ || x < x0) x0 = x; if (n == 1 || x > x1) x1 = x
          if (n == 1 || y < y0) y0 = y; if (n == 1 || y > y1) y1 = y }
        END { if (n > 200) print x0, y0, x1 - x0 + 1, y1 - y0 + 1, n }')
    [ -n "$box" ] || { echo "no icon appeared"; false; }
    echo "$box" >"$work/icon.box"
}
# The area X Y W H looks as it did in desk0 (no icon there): at most 2 % of it differs.
bare() {
    crop was desk0 "$@"
    screen_read now "$@"
    local n
    n=$(differing was now)
    [ $((n * 50)) -le $(($3 * $4)) ] || { echo "$n of $(($3 * $4)) pixels at ($1, $2) differ from the bare desktop"; false; }
}
shows_icon() { # X Y W H: at least 10 % of the area differs from the bare desktop
    crop was desk0 "$@"
    screen_read now "$@"
    local n
    n=$(differing was now)
    [ $((n * 10)) -ge $(($3 * $4)) ] || { echo "only $n of $(($3 * $4)) pixels at ($1, $2) differ from the bare desktop"; false; }
}
files_kept() {
    case "$icons" in
    pcmanfm)
        grep -q '^desktop_bg=#204060$' "$XDG_CONFIG_HOME/pcmanfm/default/desktop-items-0.conf" ||
            { echo "pcmanfm's settings were lost: $(head -c 300 "$XDG_CONFIG_HOME/pcmanfm/default/desktop-items-0.conf")"; false; } ;;
    caja | nemo)
        gio info -a metadata::emblems "$HOME/Desktop/notes.txt" | grep -q 'metadata::emblems: important' ||
            { echo "another metadata attribute of notes.txt was lost"; false; } ;;
    xfdesktop)
        grep -qs '4.10.3+=true' "$XDG_CONFIG_HOME"/xfce4/desktop/icons.screen0*.rc ||
            { echo "xfdesktop's icon file lost its format line"; false; } ;;
    esac
}
check_restore() {
    module parallax parallaxEnabled off
    module dim dimEnabled off
    xdotool mousemove $restX $restY
    settle
    screen_read desk0
    echo x >"$HOME/Desktop/notes.txt"
    wait_until 15 "the icon of a new file did not appear" find_icon
    settle
    find_icon
    local x y w h
    read -r x y w h _ <"$work/icon.box"
    if [ "$icons" = caja ] || [ "$icons" = nemo ]; then
        gio set -t string "$HOME/Desktop/notes.txt" metadata::emblems important
    fi
    # A save finds the new icon once the manager has written its place (xfdesktop takes some
    # seconds): saved again until it is there. (pcmanfm lays out the icons that were never
    # moved itself: those are listed apart.)
    saved() {
        run_lumora --save-icons
        [ "$status" = 0 ] || fail "--save-icons exits with $status: $(cat "$work/out")"
        grep -qs notes.txt "$XDG_DATA_HOME/DesktopIcons/positions.json" \
            "$XDG_DATA_HOME/DesktopIcons/unplaced.json" || { echo "notes.txt is not in the saved positions"; false; }
    }
    wait_until 20 "--save-icons did not save notes.txt" saved
    # Dragged to the bottom-left quarter, clear of the windows.
    local tx=120 ty=640
    # Slowly, as a hand does: a toolkit starts a drag only after some motion with the button held.
    drag() {
        xdotool mousemove $((x + w / 2)) $((y + h / 3)) sleep 0.3 mousedown 1 sleep 0.5
        local i args=()
        for ((i = 1; i <= 20; i++)); do args+=(mousemove $((x + w / 2 + 3 * i)) $((y + h / 3 + 3 * i)) sleep 0.03); done
        xdotool "${args[@]}"
        glide $tx $ty 20
        xdotool sleep 0.5 mouseup 1 sleep 0.3 mousemove $restX $restY click 1
    }
    # On a loaded machine the manager may take the press and the motion for a click (the icon
    # stays where it was): the drag is made again, up to three times.
    local try
    for try in 1 2 3; do
        drag
        if [ "$try" = 3 ]; then
            wait_until 10 "the dragged icon did not leave ($x, $y) in 3 drags" bare "$x" "$y" "$w" "$h"
            break
        elif (wait_until 10 "" bare "$x" "$y" "$w" "$h") >/dev/null; then
            break
        fi
        echo "drag $try left the icon at ($x, $y): again"
    done
    wait_until 10 "the dragged icon is not near ($tx, $ty)" shows_icon $((tx - 60)) $((ty - 60)) 120 120
    sleep 1 # the manager writes the new place
    run_lumora --restore-icons
    [ "$status" = 0 ] || fail "--restore-icons exits with $status: $(cat "$work/out")"
    wait_until 40 "the restore did not put notes.txt back at ($x, $y)" shows_icon "$x" "$y" "$w" "$h"
    wait_until 10 "notes.txt still shows near ($tx, $ty) after the restore" bare $((tx - 60)) $((ty - 60)) 120 120
    check "the manager's files were not kept" files_kept
}
# The area X Y W H shows the parallax picture only (the icons are hidden): 95 % of its pixels
# have its colours. Or shows something else too (an icon): less than 85 %.
checkers_share() {
    screen_read box "$@"
    echo $(($(near box 230 120 40 60) + $(near box 40 140 200 60)))
}
covered() {
    local s
    s=$(checkers_share "$@")
    [ "$s" -ge 95 ] || { echo "$s % of the area at ($1, $2) shows the parallax picture"; false; }
}
uncovered() {
    local s
    s=$(checkers_share "$@")
    [ "$s" -lt 85 ] || { echo "$s % of the area at ($1, $2) shows the parallax picture"; false; }
}
check_autohide() {
    [ -s "$work/icon.box" ] || fail "no icon of notes.txt was found (the restore check comes first)"
    local x y w h
    read -r x y w h _ <"$work/icon.box"
    xdotool mousemove $restX $restY
    module parallax parallaxEnabled on
    module icons iconsAutoHide on
    wait_until 20 "the icons did not hide" covered "$x" "$y" "$w" "$h"
    xdotool click 1
    wait_until 3 "a click on the bare desktop did not bring the icons back" uncovered "$x" "$y" "$w" "$h"
    module icons iconsAutoHide off
}

run_check corners check_corners
run_check corner-clicks check_corner_clicks
run_check corners-after-parallax check_corners_after_parallax
run_check parallax check_parallax
run_check parallax-moves check_parallax_moves
run_check dim check_dim
[ "$composited" = 0 ] || run_check dim-fit check_dim_fit
run_check trail check_trail
if [ -n "$icons" ]; then
    run_check restore check_restore
    run_check autohide check_autohide
fi

lumora_running || fail "lumora ended during the checks"
run_lumora --quit
lumora_ends_after "--quit"
[ "$status" = 0 ] || results+=("FAIL    quit: lumora exited with $status") failed=1

echo "--- $row ($options): $((($(now_us) - t_start) / 1000)) ms"
printf '%s\n' "${results[@]}"
if [ "$failed" = 1 ]; then
    echo "--- lumora output:"
    cat "$work/lumora.log"
    exit 1
fi
echo "PASS"
