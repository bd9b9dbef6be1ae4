#!/usr/bin/env bash
# Runs a command inside a private desktop session: its own Xvfb display, its own
# D-Bus session bus, and temporary HOME and XDG_RUNTIME_DIR, so that nothing of
# the calling user's desktop is touched.
#
# usage: desktop-session.sh [--no-portal] [--] command [args...]
#   --no-portal  the session bus activates no service at all, so the desktop
#                portal is absent (programs fall back to what they do without it)
#
# The desktop portal and its GTK backend start by D-Bus activation and inherit
# the environment set up here. On exit Xvfb, the bus and every process started
# inside the session are ended. The exit status is the command's.
set -u

here=$(cd "$(dirname "$0")" && pwd)
portal=1
while [ $# -gt 0 ]; do
  case $1 in
    --no-portal) portal=0; shift ;;
    --) shift; break ;;
    -*) echo "desktop-session: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: desktop-session.sh [--no-portal] [--] command [args...]" >&2; exit 2; }

for tool in Xvfb dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "desktop-session: $tool not found" >&2; exit 2; }
done

session=$(mktemp -d "${TMPDIR:-/tmp}/vesk-desktop.XXXXXX")
xvfb_pid=

# Every process of the session carries this marker in its environment (the
# wrapper itself does not); cleanup ends exactly those processes, since services
# that the bus activated outlive it otherwise.
marker="VESK_DESKTOP_SESSION=$session"

session_pids() {
  grep -lzxF "$marker" /proc/[0-9]*/environ 2>/dev/null | sed -n 's|^/proc/\([0-9]*\)/environ$|\1|p'
}

cleanup() {
  local pids
  pids=$(session_pids)
  # shellcheck disable=SC2086
  [ -n "$pids" ] && kill -TERM $pids 2>/dev/null
  [ -n "$xvfb_pid" ] && kill -TERM "$xvfb_pid" 2>/dev/null
  for _ in $(seq 20); do
    pids=$(session_pids)
    [ -z "$pids" ] && { [ -z "$xvfb_pid" ] || ! kill -0 "$xvfb_pid" 2>/dev/null; } && break
    sleep 0.1
  done
  # shellcheck disable=SC2086
  [ -n "$pids" ] && kill -KILL $pids 2>/dev/null
  [ -n "$xvfb_pid" ] && kill -KILL "$xvfb_pid" 2>/dev/null
  rm -rf "$session"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$session/runtime" "$session/home"
chmod 700 "$session/runtime"

# A free display: Xvfb picks the number itself and writes it once it is ready.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
  3>"$session/display" >"$session/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  grep -q '^[0-9][0-9]*$' "$session/display" 2>/dev/null && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
display=$(head -n1 "$session/display" 2>/dev/null)
if ! [[ $display =~ ^[0-9]+$ ]]; then
  echo "desktop-session: Xvfb did not start" >&2
  cat "$session/xvfb.log" >&2
  exit 2
fi

# Set before the bus starts: activated services inherit it.
export DISPLAY=":$display"
export XDG_RUNTIME_DIR="$session/runtime"
export HOME="$session/home"
export XDG_CONFIG_HOME="$session/home/.config"
export XDG_CACHE_HOME="$session/home/.cache"
export XDG_DATA_HOME="$session/home/.local/share"
export XDG_CURRENT_DESKTOP=GNOME
export GDK_BACKEND=x11
export NO_AT_BRIDGE=1
export GSETTINGS_BACKEND=memory
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY

bus_args=()
if [ "$portal" = 0 ]; then
  bus_args=(--config-file="$here/no-services-session.conf")
fi

env "$marker" dbus-run-session "${bus_args[@]}" -- "$@"
status=$?
exit $status
