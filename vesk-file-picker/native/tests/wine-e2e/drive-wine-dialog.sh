#!/usr/bin/env bash
# Waits for a Windows file dialog (Wine's common item dialog) to appear on
# $DISPLAY and answers it with the keyboard, as a user would.
#
# usage: drive-wine-dialog.sh --title TITLE [--screenshot FILE] [--timeout S]
#                             [--transient-for TITLE] [--found FILE] ACTION [TEXT]
#   --title TITLE     exact window title to wait for
#   --screenshot FILE save the whole screen just before the final key press
#   --timeout S       how long to wait for the dialog to appear (default 20)
#   --transient-for TITLE
#                     the dialog's X11 window must be transient for the window
#                     with this exact title (WM_TRANSIENT_FOR, which Wine sets
#                     for an owned window); otherwise the driver fails
#   --found FILE      create FILE as soon as the dialog has been found (so that
#                     the caller can tell a dialog that never appeared from one
#                     that is being answered)
# ACTION:
#   name TEXT         replace what the name box holds with TEXT, Return
#   accept            Return (takes what the dialog shows)
#   escape            Escape
# Exit status 0 once the keys are sent and the dialog has gone; 1 when the
# dialog did not appear or did not close; 2 for a usage error.
set -u

title='' screenshot='' appear_timeout=20 owner_title='' found_file=''
while [ $# -gt 0 ]; do
  case $1 in
    --title) title=$2; shift 2 ;;
    --screenshot) screenshot=$2; shift 2 ;;
    --timeout) appear_timeout=$2; shift 2 ;;
    --transient-for) owner_title=$2; shift 2 ;;
    --found) found_file=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "drive-wine-dialog: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
action=${1:-}
text=${2:-}
[ -n "$title" ] || { echo "drive-wine-dialog: --title is required" >&2; exit 2; }
case $action in
  name) [ -n "$text" ] || { echo "drive-wine-dialog: name needs a text" >&2; exit 2; } ;;
  accept|escape) ;;
  *) echo "drive-wine-dialog: unknown action '$action'" >&2; exit 2 ;;
esac

# Each X call gets its own time limit: a stuck call fails the step instead of
# hanging the test run.
x() { timeout 5 xdotool "$@"; }

# xdotool matches names with extended regular expressions.
# shellcheck disable=SC2016 # sed sees the pattern as written
exact() { printf '^%s$' "$(printf '%s' "$1" | sed 's/[][\.*^$(){}?+|/]/\\&/g')"; }
pattern=$(exact "$title")
matching() { x search --onlyvisible --name "$pattern" 2>/dev/null; }

win=
deadline=$((SECONDS + appear_timeout))
while [ -z "$win" ]; do
  win=$(matching | head -n1)
  [ -n "$win" ] && break
  if [ $SECONDS -ge $deadline ]; then
    echo "drive-wine-dialog: no window titled '$title' within ${appear_timeout}s" >&2
    exit 1
  fi
  sleep 0.05
done
[ -n "$found_file" ] && : >"$found_file"

fail() { echo "drive-wine-dialog: $*" >&2; x key Escape 2>/dev/null; exit 1; }

# Keys sent before Wine has mapped and focused the window are lost: retry the
# focus until it takes.
focused=0
for _ in $(seq 40); do
  if x windowfocus --sync "$win" 2>/dev/null && [ "$(x getwindowfocus 2>/dev/null)" = "$win" ]; then
    focused=1
    break
  fi
  sleep 0.1
done
[ $focused = 1 ] || fail "cannot focus window $win"
if [ -n "$owner_title" ]; then
  owner=$(x search --onlyvisible --name "$(exact "$owner_title")" 2>/dev/null | head -n1)
  [ -n "$owner" ] || fail "no window titled '$owner_title'"
  transient_for=$(timeout 5 xprop -id "$win" WM_TRANSIENT_FOR 2>/dev/null |
    sed -n 's/.*window id # \(0x[0-9a-fA-F]*\).*/\1/p')
  if [ -z "$transient_for" ] || [ $((transient_for)) -ne "$owner" ]; then
    fail "window $win is transient for ${transient_for:-no window}, not for '$owner_title' ($(printf '0x%x' "$owner"))"
  fi
fi
# Let the dialog finish its first layout (and list its folder) before typing.
sleep 0.3

key() { x key -- "$@" || fail "key $* failed"; }
# Replaces what the name box holds (a suggested name in it is not selected)
# with the text. Non-ASCII letters must already be on the keyboard map (see
# run-wine-dialogs.sh): one that xdotool maps for the moment can reach Wine
# before Wine has read the new map, and is lost.
name() {
  x key End shift+Home type --delay 8 -- "$1" || fail "typing failed"
  sleep 0.3
}

case $action in
  # The name box has the focus.
  name) name "$text" ;;
  accept) sleep 0.2 ;;
esac

if [ -n "$screenshot" ]; then
  mkdir -p "$(dirname "$screenshot")"
  timeout 10 import -window root "$screenshot" || echo "drive-wine-dialog: screenshot $screenshot failed" >&2
fi

case $action in
  escape) key Escape ;;
  *) key Return ;;
esac

is_open() { matching | grep -qx "$win"; }

# Wait until the dialog has gone, so that the next dialog starts on a clean screen.
deadline=$((SECONDS + 10))
while is_open; do
  [ $SECONDS -ge $deadline ] && fail "window $win still open 10s after the answer"
  sleep 0.05
done
exit 0
