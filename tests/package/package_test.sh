#!/usr/bin/env bash
# Builds the Debian package, checks what it holds, its metadata and lintian's
# verdict, unpacks it into a temporary root and plays the demo from there: the
# unpacked client must find its own sound pack, web view module and demo
# server in its own tree, never in the build folder, and show a document with
# them; the desktop entry offers the demo as an action.
# Usage: package_test.sh SOURCE_FOLDER BUILD_FOLDER
set -euo pipefail
root=$1 build=$(cd "$2" && pwd -P)
out=$(mktemp -d "${TMPDIR:-/tmp}/tarvoss-package.XXXXXX")
trap 'rm -rf "$out"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$out/deb") >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; fail "cpack"; }
deb=$(ls "$out"/deb/*.deb)
dpkg-deb -x "$deb" "$out/root"
usr="$out/root/usr"

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libwxgtk libwxgtk-webview libsndfile1 libsamplerate0 libsdl2 libspeechd; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib (shared-library dependencies not computed?): $depends"
done
for file in games/tarvoss bin/tarvoss-demo-server lib/tarvoss/modules/libtarvoss_web_view.so share/tarvoss/packet_schema.json \
    share/tarvoss/sounds/menuclick.ogg share/tarvoss/sounds/button_press.wav share/tarvoss/sounds/demo/roll.ogg \
    share/applications/org.tarvoss.Client.desktop share/metainfo/org.tarvoss.Client.metainfo.xml \
    share/icons/hicolor/scalable/apps/org.tarvoss.Client.svg share/man/man6/tarvoss.6.gz \
    share/man/man1/tarvoss-demo-server.1.gz share/doc/tarvoss/copyright share/doc/tarvoss/changelog.gz; do
  [[ -e "$usr/$file" ]] || fail "the package lacks /usr/$file"
done
# A folder of the build machine compiled in would be searched on the player's
# machine, where anyone may create it.
if grep -rlF "$build" "$out/root"; then fail "the files above name the build folder $build"; fi
desktop-file-validate "$usr/share/applications/org.tarvoss.Client.desktop" || fail "desktop entry"
grep -qx 'Exec=tarvoss --demo' "$usr/share/applications/org.tarvoss.Client.desktop" &&
  grep -qx 'Name=Play the Demo' "$usr/share/applications/org.tarvoss.Client.desktop" ||
  fail "the desktop entry offers no Play the Demo action"
appstreamcli validate --no-net "$usr/share/metainfo/org.tarvoss.Client.metainfo.xml" || fail "AppStream metadata"
# Warnings and notes are shown; an error fails.
lintian --fail-on error --info "$deb" || fail "lintian reports errors"

/usr/bin/python3 "$root/tests/app/demo_game.py" --root "$root" --build "$build" --login-only --read-rules \
  --client "$usr/games/tarvoss" --server "$usr/bin/tarvoss-demo-server"
# As a newcomer meets it: the unpacked program on an empty home, "Play the
# Demo" from the login dialog's Advanced menu, its server found in the
# unpacked tree.
/usr/bin/python3 "$root/tests/app/demo_game.py" --root "$root" --build "$build" --from-menu --login-only --read-rules \
  --client "$usr/games/tarvoss"
# The desktop entry's "Play the Demo" action.
/usr/bin/python3 "$root/tests/app/demo_game.py" --root "$root" --build "$build" --from-menu --desktop-action --login-only \
  --client "$usr/games/tarvoss"
echo "package test passed"
