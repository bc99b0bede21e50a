#!/usr/bin/env bash
# Installs the build in BUILD_DIR into a scratch prefix and checks that the
# files a desktop reads are there and valid.
#   check_install.sh BUILD_DIR APP_ID
set -euo pipefail
build=$1
app=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" > /dev/null

for f in bin/velmora bin/velmora-cli \
         share/applications/$app.desktop \
         share/metainfo/$app.metainfo.xml \
         share/icons/hicolor/scalable/apps/$app.svg \
         share/icons/hicolor/48x48/apps/$app.png \
         share/icons/hicolor/256x256/apps/$app.png \
         share/man/man1/velmora.1 share/man/man1/velmora-cli.1; do
  if [ ! -s "$prefix/$f" ]; then
    echo "not installed: $f" >&2
    exit 1
  fi
done
[ -x "$prefix/bin/velmora" ] && [ -x "$prefix/bin/velmora-cli" ]

desktop-file-validate "$prefix/share/applications/$app.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/$app.metainfo.xml"
# The desktop entry offers the program for pictures ("Open with").
grep -q '^MimeType=.*image/jpeg;' "$prefix/share/applications/$app.desktop"
grep -q '^MimeType=.*image/png;' "$prefix/share/applications/$app.desktop"

# The manuals are well-formed for man's formatter.
for page in velmora velmora-cli; do
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1" 2>&1 >/dev/null || true)
  if [ -n "$out" ]; then
    echo "$page.1: $out" >&2
    exit 1
  fi
done

# The installed programs start and tell their version; the window's
# command line answers --help without a display and refuses two files.
"$prefix/bin/velmora-cli" --version > /dev/null
env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/velmora" --version | grep -q '^velmora '
env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/velmora" --help | grep -q 'FILE'
status=0
err=$(QT_QPA_PLATFORM=offscreen "$prefix/bin/velmora" a.png b.png 2>&1 >/dev/null) || status=$?
if [ "$status" -ne 2 ] || ! grep -q 'one picture at a time' <<<"$err"; then
  echo "two files: status $status, message: $err" >&2
  exit 1
fi
echo "installed files are complete and valid"
