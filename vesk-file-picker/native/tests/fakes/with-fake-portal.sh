#!/bin/sh
# usage: with-fake-portal.sh COMMAND [ARGS...]
# Runs COMMAND on a private session bus on which the fake portal owns
# org.freedesktop.portal.Desktop, with the fake zenity first on PATH.
# Exports VESK_FAKE_PORTAL_DIR and VESK_FAKE_ZENITY_DIR (the fakes' control
# and record folders). The whole run is limited to VESK_BUS_TIMEOUT seconds.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${VESK_PRIVATE_BUS_STARTED:-}" ]; then
  export VESK_PRIVATE_BUS_STARTED=1
  exec timeout -k 5 "${VESK_BUS_TIMEOUT:-240}" \
    dbus-run-session --config-file="$here/session.conf" -- "$0" "$@"
fi
work=$(mktemp -d)
portal_pid=
cleanup() {
  if [ -n "$portal_pid" ]; then kill "$portal_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export VESK_FAKE_PORTAL_DIR="$work/portal" VESK_FAKE_ZENITY_DIR="$work/zenity"
mkdir -p "$VESK_FAKE_PORTAL_DIR" "$VESK_FAKE_ZENITY_DIR"
/usr/bin/python3 "$here/fake_portal.py" "$VESK_FAKE_PORTAL_DIR" &
portal_pid=$!
tries=0
while [ ! -s "$VESK_FAKE_PORTAL_DIR/ready" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 200 ] || ! kill -0 "$portal_pid" 2>/dev/null; then
    echo "with-fake-portal: the fake portal did not start" >&2
    exit 1
  fi
  sleep 0.05
done
status=0
PATH="$here/bin:$PATH" "$@" || status=$?
exit "$status"
