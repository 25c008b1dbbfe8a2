#!/usr/bin/env bash
# Builds the Debian package, checks what it holds and its metadata, unpacks it
# into a temporary root and plays the demo from there: the unpacked client
# must find its own sound pack beside itself.
# Usage: package_test.sh SOURCE_FOLDER BUILD_FOLDER
set -euo pipefail
root=$1 build=$2
out=$(mktemp -d "${TMPDIR:-/tmp}/tarvoss-package.XXXXXX")
trap 'rm -rf "$out"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$out/deb") >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; fail "cpack"; }
deb=$(ls "$out"/deb/*.deb)
dpkg-deb -x "$deb" "$out/root"
usr="$out/root/usr"

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libwxgtk libsndfile1 libsdl2 libspeechd; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib (shared-library dependencies not computed?): $depends"
done
for file in bin/tarvoss bin/tarvoss-demo-server share/tarvoss/sounds/menuclick.ogg share/tarvoss/sounds/button_press.wav \
    share/tarvoss/sounds/demo/roll.ogg share/applications/org.tarvoss.Client.desktop \
    share/metainfo/org.tarvoss.Client.metainfo.xml share/icons/hicolor/scalable/apps/org.tarvoss.Client.svg \
    share/man/man1/tarvoss.1.gz share/man/man1/tarvoss-demo-server.1.gz; do
  [[ -e "$usr/$file" ]] || fail "the package lacks /usr/$file"
done
if [[ -f "$root/src/packet_schema.json" ]]; then
  [[ -f "$usr/bin/packet_schema.json" ]] || fail "the package lacks the packet schema beside the program"
fi
desktop-file-validate "$usr/share/applications/org.tarvoss.Client.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$usr/share/metainfo/org.tarvoss.Client.metainfo.xml" || fail "AppStream metadata"

/usr/bin/python3 "$root/tests/app/demo_game.py" --root "$root" --build "$build" --login-only \
  --client "$usr/bin/tarvoss" --server "$usr/bin/tarvoss-demo-server"
echo "package test passed"
