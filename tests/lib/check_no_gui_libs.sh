#!/usr/bin/env bash
# Fails when one of the given programs loads a GUI or web-engine library: system code and its
# tests are built against the shell's interface alone.
# Usage: program...
set -euo pipefail
status=0
for program in "$@"; do
  needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  gui=$(grep -E '^lib(gtk-4|gdk|webkitgtk|javascriptcoregtk|soup-3)' <<<"$needed" || true)
  if [ -n "$gui" ]; then
    echo "$(basename "$program") loads: $(tr '\n' ' ' <<<"$gui")"
    status=1
  fi
done
exit $status
