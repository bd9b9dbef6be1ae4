#!/usr/bin/env bash
# Runs Windows programs under Wine in a private prefix (the build's own, never
# the user's), without Wine's debug output, on an X display of the prefix's own.
#
#   wine-run.sh --prefix DIR --init            create the prefix and start its
#                                              Xvfb display (once per test run)
#   wine-run.sh --prefix DIR --shutdown        end the prefix's wineserver and display
#   wine-run.sh --prefix DIR PROGRAM [ARG...]  run PROGRAM in it
#   wine-run.sh --prefix DIR --host CMD [ARG...]
#                                              run a Linux command (a script that
#                                              drives dialogs with xdotool, say)
#                                              with the prefix's DISPLAY and WINEPREFIX
#
# Every program of one prefix shares one wineserver and so one Wine desktop:
# they all see the same display, or dialogs would depend on which program
# happened to start the desktop first. DIR.display holds the display name,
# DIR.xvfb-pid the Xvfb process.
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
display_file=$WINEPREFIX.display
pid_file=$WINEPREFIX.xvfb-pid

stop_display() {
  if [ -f "$pid_file" ]; then
    kill "$(cat "$pid_file")" 2>/dev/null || true
    rm -f "$pid_file"
  fi
  rm -f "$display_file"
}

# Starts Xvfb on the first free display number from 90 on.
start_display() {
  local n pid i
  for n in $(seq 90 189); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    setsid Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
    pid=$!
    for i in $(seq 100); do
      [ -S "/tmp/.X11-unix/X$n" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if [ -S "/tmp/.X11-unix/X$n" ] && kill -0 "$pid" 2>/dev/null; then
      echo "$pid" >"$pid_file"
      echo ":$n" >"$display_file"
      return 0
    fi
    kill "$pid" 2>/dev/null || true  # another server took the number first
  done
  echo "wine-run.sh: no X display could be started" >&2
  return 1
}

case "$1" in
  --init)
    [ -d "$WINEPREFIX" ] && timeout 30 wineserver -k 2>/dev/null || true
    stop_display
    rm -rf "$WINEPREFIX"
    start_display
    export DISPLAY
    DISPLAY=$(cat "$display_file")
    timeout 120 wineboot -i
    # Without a window manager, every unmanaged dialog close would wait for one.
    timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null
    timeout 60 wineserver -w
    ;;
  --shutdown)
    if [ -d "$WINEPREFIX" ]; then timeout 30 wineserver -k 2>/dev/null || true; fi
    stop_display
    ;;
  *)
    if [ ! -f "$WINEPREFIX/system.reg" ] || [ ! -f "$display_file" ]; then
      echo "wine-run.sh: no prefix at $WINEPREFIX (run the wine_prefix test first)" >&2
      exit 2
    fi
    export DISPLAY
    DISPLAY=$(cat "$display_file")
    if [ "$1" = --host ]; then
      shift
      exec "$@"
    fi
    exec wine "$@"
    ;;
esac
