#!/usr/bin/env bash
# The Debian package from a normal build, and its checks: lintian without errors or warnings,
# the desktop entry, the AppStream metadata and the manual page as the package installs them.
#   scripts/package.sh [BUILD_DIR]     default build/ (the build scripts/test.sh makes)
# Leaves BUILD_DIR/lumora_<version>-<revision>_<arch>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

bash scripts/setup.sh >/dev/null
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja >/dev/null
fi
# Nothing to do after scripts/test.sh; cpack installs from this build.
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/lumora_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/lumora_*.deb)
echo "package: $deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'

status=0
echo "lintian:"
lintian --fail-on error,warning --display-info "$deb" >"$build/lintian.log" 2>&1 || status=1
# As root lintian warns about itself; the package's own tags are what counts.
grep -v 'running with root privileges is not recommended' "$build/lintian.log" || true
if grep -qE '^[EW]: ' "$build/lintian.log"; then
    echo "lintian reports errors or warnings"
    status=1
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/lumora.desktop" || status=1
appstreamcli validate --no-net --explain "$root"/usr/share/metainfo/*.metainfo.xml || status=1
# man's own check of the markup: no warnings from groff.
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
    "$root/usr/share/man/man1/lumora.1.gz" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
    echo "the manual page has warnings:"
    echo "$warnings"
    status=1
fi
[ "$status" = 0 ] && echo "package checks: PASS"
exit "$status"
