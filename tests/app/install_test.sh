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
# The executable is the one file hollowing needs (its grid is carried inside), and a start that
# never hollows leaves the grid's library unloaded.
loaded=$(LD_DEBUG=files "$prefix/bin/stiltwork" --help 2>&1 >/dev/null)
if grep -q libopenvdb <<<"$loaded"; then
  echo "the grid's library is loaded at start"
  exit 1
fi
# A 20 mm cube, two facets a side.
corners=("0 0 0" "0 0 20" "0 20 0" "0 20 20" "20 0 0" "20 0 20" "20 20 0" "20 20 20")
{
  echo "solid cube"
  for facet in "0 1 3" "0 3 2" "4 6 7" "4 7 5" "0 4 5" "0 5 1" "2 3 7" "2 7 6" "0 2 6" "0 6 4" "1 5 7" "1 7 3"; do
    echo " facet normal 0 0 0"
    echo "  outer loop"
    for i in $facet; do echo "   vertex ${corners[$i]}"; done
    echo "  endloop"
    echo " endfacet"
  done
  echo "endsolid cube"
} >"$prefix/cube.stl"
(cd "$prefix" && "$prefix/bin/stiltwork" slice cube.stl -o cube.sl1 --hollow 2 >/dev/null 2>&1) ||
  { echo "the installed executable cannot hollow"; exit 1; }
