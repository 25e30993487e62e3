#!/usr/bin/env bash
# Installs the Debian packages listed in deps.txt that are not installed yet.
# A line "a|b" is met by either package (the first is the one installed), for
# a tool another package may already provide under its own name.
# Runs apt-get only when something is missing, and sudo only when not root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$here/deps.txt" | grep -v '^$')
missing=()
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for line in "${wanted[@]}"; do
  IFS='|' read -r -a alts <<<"$line"
  met=0
  for p in "${alts[@]}"; do installed "$p" && met=1 && break; done
  [ $met -eq 0 ] && missing+=("${alts[0]}")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing missing packages: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
