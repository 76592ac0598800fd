#!/usr/bin/env bash
# Installs the build into a temporary root and checks what a desktop expects to find there.
# Usage: build-dir identifier product-name
set -euo pipefail
build=$1
identifier=$2
name=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null

[ -x "$root/usr/bin/plovix" ] || fail "no executable usr/bin/plovix"
for size in 16 24 32 48 64 128 256; do
  icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/plovix.png
  [ -f "$icon" ] || fail "missing $icon"
  # IHDR: width and height (big-endian), bit depth 8, colour type 6 (RGBA).
  header=$(od -A n -j 16 -N 10 -t x1 "$icon" | tr -d ' \n')
  [ "$header" = "$(printf '%08x%08x0806' "$size" "$size")" ] || fail "$icon is not a $size px RGBA PNG"
done
[ -f "$root/usr/share/icons/hicolor/scalable/apps/plovix.svg" ] || fail "missing scalable icon"

entry=$root/usr/share/applications/$identifier.desktop
[ -f "$entry" ] || fail "missing $entry"
for line in "Name=$name" 'Exec=plovix' 'Icon=plovix' 'Categories=Network;' 'Type=Application'; do
  grep -qx -- "$line" "$entry" || fail "desktop entry lacks $line"
done
if command -v desktop-file-validate >/dev/null; then
  out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate: $out"
else
  echo "desktop-file-validate not installed; skipped"
fi
echo "install layout ok"
