# Installation in the XDG places and the Debian package.
#   cmake --install build [--prefix /usr]      binary, desktop entry, icon, notices
#   cpack --config build/CPackConfig.cmake     build/lumora_<version>_<arch>.deb (prefix /usr)
include(GNUInstallDirs)

install(TARGETS lumora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS lumora-set-metadata RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/lumora)
install(FILES data/lumora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/lumora.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The program reads it from <bin>/../share/lumora, where it lies both installed and in the build.
install(FILES data/THIRD-PARTY-NOTICES.md DESTINATION ${CMAKE_INSTALL_DATADIR}/lumora)
configure_file(data/THIRD-PARTY-NOTICES.md
  ${CMAKE_BINARY_DIR}/src/share/lumora/THIRD-PARTY-NOTICES.md COPYONLY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Lumora")
set(CPACK_PACKAGE_CONTACT "Lumora developers <lumora@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Desktop enhancements for X11: parallax wallpaper, focus dim, rounded corners")
set(CPACK_PACKAGE_DESCRIPTION
  "A tray application that lays a parallax wallpaper, a cursor trail, Focus Dim, rounded display\ncorners and desktop icon helpers over an X11 desktop, configured in one settings window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
# The shared libraries the binary links, found by dpkg-shlibdeps; Qt's plugins it loads at run
# time are named here (SVG icons; the X11 platform plugin comes with libqt6gui6).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "picom, qt6-gtk-platformtheme, adwaita-icon-theme")
set(CPACK_STRIP_FILES ON)
include(CPack)
