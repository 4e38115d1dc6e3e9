#!/usr/bin/env bash
# Installs every Debian package Lumora needs to build, run and test.
# Packages already present are skipped; nothing is downloaded outside apt.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang-format ccache
  # clang with libFuzzer's runtime for the fuzz targets of the sanitizer run
  clang libclang-rt-14-dev
  # Qt 6 widgets (tray, settings window), SVG icons, the GTK theme bridge and an icon theme
  qt6-base-dev qt6-base-dev-tools libgl-dev libqt6svg6 qt6-gtk-platformtheme adwaita-icon-theme
  # ICU's date formats (the settings window's dates in the user's locale)
  libicu-dev
  # X11 through XCB and its extensions, Cairo for paths
  libxcb1-dev libxcb-randr0-dev libxcb-xinput-dev libxcb-xfixes0-dev
  libxcb-render0-dev libxcb-render-util0-dev libxcb-shm0-dev libxcb-composite0-dev
  libxcb-shape0-dev libxcb-xtest0-dev libxcb-icccm4-dev libxcb-ewmh-dev libxcb-util-dev
  libxcb-cursor-dev libxcb-damage0-dev libcairo2-dev
  # images and video
  libvips-dev libheif-dev libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  # logind sleep/wake over D-Bus
  libsystemd-dev
  # settings files, tests, benchmarks
  nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  # the virtual desktop used by the X11 and end-to-end tests and the headless run (python3 asks
  # whether the compositor owns its selection)
  xvfb xauth openbox picom xdotool xterm x11-xserver-utils x11-utils imagemagick hsetroot
  # a system tray host (XEmbed) for the tray icon tests
  trayer
  dbus-x11 procps python3
  # a panel with a system tray for the headless run; dpkg-dev for the package's dependencies
  tint2 dpkg-dev
  # a file manager that paints wallpaper and icons into one desktop window (X11 tests)
  pcmanfm
  # a decimal-comma locale (de_DE.UTF-8, generated below) for the number-parsing tests
  locales
  # the other desktop-icon managers (icon positions tests); caja and nemo keep positions as GVfs
  # metadata, written with gio through gvfsd-metadata
  xfdesktop4 pcmanfm-qt caja nemo gvfs libglib2.0-bin
  # GIO for lumora-set-metadata, which sets those in one process
  libglib2.0-dev
  # the other window managers of the virtual desktop (--wm): KWin and Mutter composite with
  # OpenGL on Mesa's software renderer; marco stops at its start without the mouse settings'
  # schema, which MATE's settings daemon ships
  kwin-x11 mutter xfwm4 marco mate-settings-daemon-common i3-wm libgl1-mesa-dri
  # Cinnamon's window manager (--wm muffin), which stops at its start without the touchscreen
  # settings' schema that Cinnamon's settings daemon ships
  muffin cinnamon-settings-daemon
  # Wayland: the client library, the protocol descriptions wayland-scanner reads at build time,
  # and Qt's Wayland platform plugin for the settings window
  libwayland-dev wayland-protocols plasma-wayland-protocols qt6-wayland
  # the cursor theme's pointer for the trail on Wayland (libXcursor reads the theme's files)
  libxcursor-dev
  # the Wayland tests: headless sway, grim for screenshots, foot as an application window
  sway grim foot
  # the Debian package's checks (lintian, the desktop entry, the AppStream metadata, the manual
  # page) and the shells whose completions are tested
  lintian desktop-file-utils appstream man-db zsh fish
  # KWin's window decoration as KDE Plasma ships it (without it KWin's windows have no frame)
  kwin-style-breeze
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${#missing[@]} packages: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "setup: all packages present"
fi

# The parsers of outside text are tested under a locale whose decimal point is a comma.
if ! locale -a 2>/dev/null | grep -qiE '^de_DE\.utf-?8$'; then
  echo "setup: generating the de_DE.UTF-8 locale"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
  if [ -f /etc/locale.gen ] && grep -qE '^# *de_DE\.UTF-8 UTF-8' /etc/locale.gen; then
    $SUDO sed -i -E 's/^# *(de_DE\.UTF-8 UTF-8)/\1/' /etc/locale.gen
  elif ! grep -qE '^de_DE\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo "de_DE.UTF-8 UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen >/dev/null
fi

# Headless sway refuses to run as root: the Wayland tests run it, and Lumora, as this
# unprivileged user of their own.
if [ "$(id -u)" = 0 ] && ! id lumora-wayland >/dev/null 2>&1; then
  echo "setup: creating the user lumora-wayland for the Wayland tests"
  useradd --system --no-create-home --shell /usr/sbin/nologin lumora-wayland
fi
