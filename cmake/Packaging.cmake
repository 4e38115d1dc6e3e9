# Installation in the XDG places and the Debian package.
#   cmake --install build [--prefix /usr]      what the list below installs
#   cpack --config build/CPackConfig.cmake     build/lumora_<version>-1_<arch>.deb (prefix /usr)
include(GNUInstallDirs)

set(LUMORA_PACKAGE_MAINTAINER "Lumora developers <lumora@users.noreply.github.com>" CACHE STRING
  "The Debian package's Maintainer (name <address>), also in its changelog and copyright file")
set(LUMORA_PROJECT_URL "https://github.com/lumora/lumora" CACHE STRING
  "The project's home page: the package's Homepage and the AppStream metadata's links")
# The release: its date in the changelog, the manual page and the AppStream metadata, and the
# Debian revision of the package made from it.
set(LUMORA_RELEASE_DATE 2026-12-18)
set(LUMORA_RELEASE_TIME "Fri, 18 Dec 2026 00:00:00 +0000")
set(LUMORA_DEB_RELEASE 1)
set(LUMORA_DEB_VERSION ${PROJECT_VERSION}-${LUMORA_DEB_RELEASE})
# Software centres show this picture of the settings window. AppStream takes screenshots by URL
# only (distributions copy them to their own servers), so it is the file in the repository at
# the release's tag; the PNG lies in data/screenshots/.
set(LUMORA_APPSTREAM_ID io.github.lumora.Lumora)
set(LUMORA_SCREENSHOT data/screenshots/settings-focus-dim.png)
set(LUMORA_SCREENSHOT_URL "${LUMORA_PROJECT_URL}/raw/v${PROJECT_VERSION}/${LUMORA_SCREENSHOT}")

set(docdir ${CMAKE_INSTALL_DATADIR}/doc/lumora)
set(generated ${CMAKE_BINARY_DIR}/data)

install(TARGETS lumora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS lumora-set-metadata RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/lumora)
install(FILES data/lumora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/lumora.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

configure_file(data/lumora.metainfo.xml.in ${generated}/${LUMORA_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${generated}/${LUMORA_APPSTREAM_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Where each shell looks for completions of a command. zsh's folder differs between
# distributions: Debian's zsh reads vendor-completions, others site-functions.
set(LUMORA_ZSH_COMPLETIONS_DIR ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions CACHE STRING
  "Where zsh completions are installed, relative to the prefix")
install(FILES data/completions/lumora.bash RENAME lumora
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES data/completions/_lumora DESTINATION ${LUMORA_ZSH_COMPLETIONS_DIR})
install(FILES data/completions/lumora.fish
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

# The manual page, made from the same tables as --help; the changelog. Both compressed as
# Debian wants them (gzip -9, without a name or time stamp in the header).
find_program(GZIP_PROGRAM gzip REQUIRED)
configure_file(data/changelog.Debian.in ${generated}/changelog.Debian @ONLY)
configure_file(data/copyright.in ${generated}/copyright @ONLY)
add_custom_command(OUTPUT ${generated}/lumora.1 ${generated}/lumora.1.gz
  COMMAND lumora-manual ${PROJECT_VERSION} ${LUMORA_RELEASE_DATE} ${generated}/lumora.1
  COMMAND ${GZIP_PROGRAM} -n -9 -k -f ${generated}/lumora.1
  DEPENDS lumora-manual VERBATIM)
add_custom_command(OUTPUT ${generated}/changelog.Debian.gz
  COMMAND ${GZIP_PROGRAM} -n -9 -k -f ${generated}/changelog.Debian
  DEPENDS ${generated}/changelog.Debian VERBATIM)
add_custom_target(lumora_docs ALL DEPENDS ${generated}/lumora.1.gz ${generated}/changelog.Debian.gz)
install(FILES ${generated}/lumora.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${generated}/copyright ${generated}/changelog.Debian.gz DESTINATION ${docdir})
# lintian's tags that do not apply, each with its reason.
install(FILES data/lintian-overrides RENAME lumora
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides)

# The program reads the notices from <bin>/../share/doc/lumora, where they lie both installed
# and in the build.
install(FILES data/THIRD-PARTY-NOTICES.md DESTINATION ${docdir})
configure_file(data/THIRD-PARTY-NOTICES.md
  ${CMAKE_BINARY_DIR}/src/share/doc/lumora/THIRD-PARTY-NOTICES.md COPYONLY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Lumora")
set(CPACK_PACKAGE_CONTACT "${LUMORA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUMORA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${LUMORA_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${LUMORA_PROJECT_URL}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Desktop enhancements for X11: parallax wallpaper, focus dim, rounded corners")
# Lines of the long description stay within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [[
A tray application that lays visual effects over an X11 desktop: a
parallax wallpaper that follows the pointer, a cursor blur trail, Focus Dim
(everything but the window in use is dimmed), rounded display corners,
desktop icons that hide while unused, and icon positions saved and restored
per display arrangement. One settings window, the tray menu and the lumora
command configure it, live.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
# The shared libraries the binaries link, found by dpkg-shlibdeps. Besides them:
#   Depends: Qt's SVG image plugin (the tray and window icons are SVG; the X11 platform
#     plugin comes with libqt6gui6).
#   Recommends: gio (libglib2.0-bin), run to read caja's and nemo's icon positions; Qt's
#     Wayland platform plugin, for the settings window in Wayland sessions; Qt's GTK platform
#     theme, for the settings window in the GTK desktop's look; an icon theme for window
#     managers that set none.
#   Suggests: a compositor, for the translucent effects on desktops without their own.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "libglib2.0-bin, qt6-wayland, qt6-gtk-platformtheme, adwaita-icon-theme")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "picom")
set(CPACK_STRIP_FILES ON)
include(CPack)
