#!/usr/bin/env bash
# `cmake --install` puts the executable, a valid menu entry that opens STL, OBJ and 3MF files,
# and its icon where the desktop looks for them.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
entry="$prefix/share/applications/stiltwork.desktop"
[[ -x "$prefix/bin/stiltwork" ]] || { echo "no executable in $prefix/bin"; exit 1; }
[[ -f "$prefix/share/icons/hicolor/scalable/apps/stiltwork.svg" ]] || { echo "no icon"; exit 1; }
desktop-file-validate "$entry"
for mime in model/stl model/obj model/3mf; do
  grep -q "^MimeType=.*$mime;" "$entry" || { echo "$mime missing from MimeType"; exit 1; }
done
# The entry hands the chosen files over and names the icon that is installed.
grep -q '^Exec=stiltwork --desktop %F$' "$entry"
grep -q '^Icon=stiltwork$' "$entry"
"$prefix/bin/stiltwork" --help | grep -q -- '--desktop'
