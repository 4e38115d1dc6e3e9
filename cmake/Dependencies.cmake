# System libraries found through pkg-config, each as an imported target PkgConfig::<name>.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET
  xcb xcb-randr xcb-xinput xcb-xfixes xcb-render xcb-renderutil xcb-shm xcb-composite
  xcb-shape xcb-xtest xcb-icccm xcb-ewmh xcb-util xcb-cursor xcb-damage)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips-cpp)
pkg_check_modules(GMODULE REQUIRED IMPORTED_TARGET gmodule-no-export-2.0)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libavutil)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
# Dates in the user's locale with a medium date style (the settings window).
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-i18n)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network DBus)
if(LUMORA_TESTS)
  find_package(Qt6 REQUIRED COMPONENTS Test)
endif()
