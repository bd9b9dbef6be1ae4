#!/usr/bin/env bash
# Installs the Debian packages that the build (deps.sh build) or the build and
# the tests (deps.sh test) need, when they are missing. Lists: scripts/deps/*.build, *.test
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mode=${1:-build}
lists=("$here"/deps/*.build)
if [ "$mode" = test ]; then
  lists+=("$here"/deps/*.test)
fi
want=$(cat "${lists[@]}" 2>/dev/null | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for p in $want; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "deps.sh: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q "${missing[@]}"
