#!/usr/bin/env bash
# Configures side builds with another version and product name and checks that the settings
# header, the Windows resources and the desktop entry follow, and that a malformed version is
# refused when configuring.
# Usage: source-dir
set -euo pipefail
src=$1
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
configure() {
  cmake -S "$src" -B "$1" -G Ninja -DPLOVIX_BUILD_TESTS=OFF -DPLOVIX_BUILD_BENCH=OFF "${@:2}"
}

configure "$tmp/newer" -DPLOVIX_VERSION=1.2.0-rc.1 -DPLOVIX_PRODUCT_NAME=Plovix2 \
  -DPLOVIX_IDENTIFIER=com.example.plovix2 >"$tmp/newer.log" 2>&1 ||
  { cat "$tmp/newer.log"; fail "configuring version 1.2.0-rc.1 failed"; }
settings=$tmp/newer/generated/plovix/settings.h
for line in 'package_version = "1.2.0-rc.1";' 'product_name = "Plovix2";' \
            'identifier = "com.example.plovix2";'; do
  grep -qF -- "$line" "$settings" || fail "settings header lacks $line"
done
entry=$tmp/newer/icons/com.example.plovix2.desktop
[ -f "$entry" ] || fail "no desktop entry named after the identifier"
grep -qx 'Name=Plovix2' "$entry" || fail "desktop entry does not show the product name"
bash "$here/check_windows_resources.sh" "$src/icons" "$tmp/newer/generated" 1.2.0-rc.1 Plovix2 ||
  fail "Windows resources do not follow the version"

for bad in 1.2 01.2.0 1.2.0.0 v1.2.0 ''; do
  if configure "$tmp/bad" "-DPLOVIX_VERSION=$bad" >"$tmp/bad.log" 2>&1; then
    fail "version '$bad' was accepted"
  fi
  grep -q "is not a semantic version" "$tmp/bad.log" || { cat "$tmp/bad.log"; fail "no clear error for '$bad'"; }
  rm -rf "$tmp/bad"
done
echo "version setting ok"
