#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix (the build's own, never
# the user's), without Wine's debug output.
#
#   wine-run.sh --prefix DIR --init            create the prefix (once per build)
#   wine-run.sh --prefix DIR --shutdown        end the prefix's wineserver
#   wine-run.sh --prefix DIR PROGRAM [ARG...]  run PROGRAM in it
set -euo pipefail

if [ "${1:-}" != --prefix ] || [ $# -lt 3 ]; then
  echo "usage: $0 --prefix DIR (--init | --shutdown | PROGRAM [ARG...])" >&2
  exit 2
fi
prefix=$2
shift 2
mkdir -p "$(dirname "$prefix")"
export WINEPREFIX
WINEPREFIX=$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")
export WINEDEBUG=-all
export WINEARCH=win64
# No Mono or Gecko installers, no menu entries or file associations.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

case "$1" in
  --init)
    rm -rf "$WINEPREFIX"
    timeout 120 wineboot -i
    # Without a window manager, every unmanaged dialog close would wait for one.
    timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null
    timeout 60 wineserver -w
    ;;
  --shutdown)
    [ -d "$WINEPREFIX" ] && timeout 30 wineserver -k || true
    ;;
  *)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "wine-run.sh: no prefix at $WINEPREFIX (run the wine_prefix test first)" >&2
      exit 2
    fi
    exec wine "$@"
    ;;
esac
