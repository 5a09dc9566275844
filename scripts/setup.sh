#!/usr/bin/env bash
# Installs every Debian package listed in scripts/packages.txt (or in the list files given as
# arguments, such as bench/packages.txt) that is not installed yet.
# Quick and silent when nothing is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$@")
((${#lists[@]})) || lists=("$here/packages.txt")
wanted=()
for list in "${lists[@]}"; do
  while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    wanted+=("$pkg")
  done < "$list"
done
# One query for the whole list: a process per package costs seconds on a busy machine, and this
# runs before every start of the editor.
declare -A have=()
while IFS=$'\t' read -r name status; do
  [[ "$status" == *"install ok installed"* ]] && have[$name]=1
done < <(dpkg-query -W -f='${Package}\t${Status}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for pkg in "${wanted[@]}"; do
  [[ -n "${have[$pkg]:-}" ]] || missing+=("$pkg")
done
# The web interface is built with Node.js; Debian's nodejs and npm serve when none is present.
if [[ -f "$here/../ui/package.json" ]] && ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
