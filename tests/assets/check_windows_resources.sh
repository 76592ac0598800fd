#!/usr/bin/env bash
# Compiles the Windows resource script with mingw-w64's windres, checks that the result is an
# x86-64 COFF object, and reads it back to check the icon group, version block and manifest.
# Usage: icons-dir generated-dir version product-name
set -euo pipefail
icons=$1
generated=$2
version=$3
name=$4
numbers=${version%%[-+]*}
IFS=. read -r major minor patch <<<"$numbers"
windres=x86_64-w64-mingw32-windres
command -v "$windres" >/dev/null || { echo "missing $windres (binutils-mingw-w64-x86-64)"; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The host preprocessor stands in for the cross compiler, which is not installed.
"$windres" --preprocessor=cpp -I "$icons" -I "$generated" -i "$icons/plovix.rc" -o "$tmp/plovix.o"

# COFF header: machine 0x8664 (x86-64), little-endian.
machine=$(od -A n -N 2 -t x1 "$tmp/plovix.o" | tr -d ' \n')
[ "$machine" = "6486" ] || fail "not an x86-64 COFF object (machine bytes $machine)"

"$windres" -i "$tmp/plovix.o" -O rc -o "$tmp/back.rc"
back=$tmp/back.rc
expect() { grep -qF -- "$1" "$back" || fail "missing in compiled resources: $1"; }

expect '32512 14 /* RT_GROUP_ICON */'
expect 'Has 6 elements.'
for size in '\020\020' '\030\030' '\040\040' '\060\060' '\100\100' '\000\000'; do
  grep -F -- "\"$size\\000\\000\", 1, 32," "$back" >/dev/null || fail "icon group lacks a 32-bit image of size $size"
done
expect "FILEVERSION $major, $minor, $patch, 0"
expect "PRODUCTVERSION $major, $minor, $patch, 0"
expect 'BLOCK "000004b0"'
expect 'VALUE "CompanyName", "plovix"'
expect "VALUE \"FileDescription\", \"$name\""
expect "VALUE \"ProductName\", \"$name\""
expect "VALUE \"FileVersion\", \"$version\""
expect "VALUE \"ProductVersion\", \"$version\""
expect 'VALUE "Translation", 0x0, 1200'
if grep -q LegalCopyright "$back"; then fail "unexpected LegalCopyright"; fi
expect '1 24 /* RT_MANIFEST */'
expect 'name=""Microsoft.Windows.Common-Controls""'
expect 'version=""6.0.0.0""'
[ "$(grep -c '<dependency>' "$back")" = 1 ] || fail "the manifest must hold exactly one dependency"

# The packaging icon holds the same six images.
listing=$(icotool -l "$icons/icon.ico")
for size in 16 24 32 48 64 256; do
  grep -q -- "--width=$size --height=$size --bit-depth=32" <<<"$listing" || fail "icon.ico lacks $size px at 32 bits"
done
[ "$(wc -l <<<"$listing")" = 6 ] || fail "icon.ico must hold six images"
echo "windows resources ok"
