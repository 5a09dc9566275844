#!/usr/bin/env bash
# Builds the web interface into ui/dist unless that build is of the sources as they are now:
# a digest of every source file (names and contents) is kept with the installed packages, so an unchanged
# tree costs a few milliseconds instead of a bundle build and a re-link of the executable.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
ui="$root/ui"
[[ -f "$ui/package.json" ]] || exit 0
# Kept out of dist/, which is embedded as it stands.
stamp="$ui/node_modules/.dist-sources"
digest=$(cd "$ui" && find . \( -path ./node_modules -o -path ./dist \) -prune -o -type f -print0 |
  LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1)
# The installed packages are those of package-lock.json unless the lock changed since (npm
# writes its own copy of the lock into node_modules at every install).
installed() { [[ -d "$ui/node_modules" && ! "$ui/package-lock.json" -nt "$ui/node_modules/.package-lock.json" ]]; }
if installed && [[ -f "$ui/dist/index.html" && -f "$stamp" && "$(cat "$stamp")" == "$digest" ]]; then
  exit 0
fi
cd "$ui"
installed || npm ci --no-audit --no-fund --loglevel=error
npm run --silent build
echo "$digest" > "$stamp"
