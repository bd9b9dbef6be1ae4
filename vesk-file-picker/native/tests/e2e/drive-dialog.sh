#!/usr/bin/env bash
# Waits for a file dialog to appear on $DISPLAY and answers it with the keyboard,
# as a user would. Started before the dialog is requested; prints "ready" once
# it has noted which matching windows already exist (a dialog that has just
# closed can linger for a moment and must not be mistaken for the new one).
#
# usage: drive-dialog.sh [--title TITLE] [--screenshot FILE] [--timeout S]
#                        [--transient-for WINDOW] ACTION [ARG]
#   --title TITLE     exact window title to wait for (default: zenity, the title
#                     zenity gives its file dialog)
#   --screenshot FILE save the whole screen just before the final key press
#   --timeout S       how long to wait for the dialog to appear (default 20)
#   --transient-for WINDOW
#                     the dialog must be transient for this X11 window (its
#                     WM_TRANSIENT_FOR property); otherwise the driver fails
# ACTION:
#   open PATH         location bar (ctrl+l), type PATH, Return
#   several DIR       open DIR through the location bar, select all (ctrl+a), Return
#   directory DIR     alt+Home, location bar, type DIR/, Return
#   save PATH         select the whole name field (ctrl+a), type PATH, Return
#   save-into DIR     put DIR/ in front of the suggested name (Home, type), Return
#   accept            Return (takes what the dialog suggests)
#   escape            Escape
#   cancel            the Cancel button (alt+c)
# Exit status 0 once the keys are sent and the dialog has gone; 1 when the
# dialog did not appear or did not close; 2 for a usage error.
set -u

title=zenity screenshot='' appear_timeout=20 transient_for=''
while [ $# -gt 0 ]; do
  case $1 in
    --title) title=$2; shift 2 ;;
    --screenshot) screenshot=$2; shift 2 ;;
    --timeout) appear_timeout=$2; shift 2 ;;
    --transient-for) transient_for=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "drive-dialog: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
action=${1:-}
arg=${2:-}
case $action in
  open|several|directory|save|save-into) [ -n "$arg" ] || { echo "drive-dialog: $action needs an argument" >&2; exit 2; } ;;
  accept|escape|cancel) ;;
  *) echo "drive-dialog: unknown action '$action'" >&2; exit 2 ;;
esac

# Each X call gets its own time limit: a stuck call fails the step instead of
# hanging the test run.
x() { timeout 5 xdotool "$@"; }

# xdotool matches names with extended regular expressions.
pattern="^$(printf '%s' "$title" | sed 's/[][\.*^$(){}?+|/]/\\&/g')\$"
matching() { x search --onlyvisible --name "$pattern" 2>/dev/null; }

before=" $(matching | tr '\n' ' ') "
echo ready

win=
deadline=$((SECONDS + appear_timeout))
while [ -z "$win" ]; do
  for w in $(matching); do
    case $before in *" $w "*) ;; *) win=$w; break ;; esac
  done
  [ -n "$win" ] && break
  if [ $SECONDS -ge $deadline ]; then
    echo "drive-dialog: no new window titled '$title' within ${appear_timeout}s" >&2
    exit 1
  fi
  sleep 0.05
done

fail() { echo "drive-dialog: $*" >&2; x key Escape 2>/dev/null; exit 1; }

x windowfocus --sync "$win" || fail "cannot focus window $win"

if [ -n "$transient_for" ]; then
  # Set when the dialog is realized, before it is mapped; a few tries all the same.
  owner=
  for _ in $(seq 20); do
    owner=$(timeout 5 xprop -id "$win" WM_TRANSIENT_FOR 2>/dev/null |
      sed -n 's/.*window id # \(0x[0-9a-fA-F]*\).*/\1/p')
    [ -n "$owner" ] && break
    sleep 0.1
  done
  if [ -z "$owner" ] || [ $((owner)) -ne $((transient_for)) ]; then
    fail "window $win is transient for ${owner:-no window}, not for $(printf '0x%x' "$transient_for")"
  fi
  echo "drive-dialog: window $win is transient for $owner"
fi
# Let the dialog finish its first layout (and load its folder) before typing.
sleep 0.3

typed() { x type --delay 8 -- "$1" || fail "typing failed"; sleep 0.5; }
key() { x key -- "$@" || fail "key $* failed"; }

case $action in
  open) key ctrl+l; typed "$arg" ;;
  several) key ctrl+l; typed "${arg%/}/"; key Return; sleep 0.8; key ctrl+a; sleep 0.3 ;;
  directory) key alt+Home; sleep 0.3; key ctrl+l; typed "${arg%/}/" ;;
  save) key ctrl+a; typed "$arg" ;;
  save-into) key Home; typed "${arg%/}/" ;;
  accept) sleep 0.2 ;;
esac

if [ -n "$screenshot" ]; then
  mkdir -p "$(dirname "$screenshot")"
  timeout 10 import -window root "$screenshot" || echo "drive-dialog: screenshot $screenshot failed" >&2
fi

case $action in
  escape) key Escape ;;
  cancel) key alt+c ;;
  *) key Return ;;
esac

is_open() { matching | grep -qx "$win"; }

# Wait until the dialog has gone, so that the next dialog starts on a clean screen.
# A folder still loading when ctrl+a came leaves nothing selected and the dialog
# open: select and answer once more.
deadline=$((SECONDS + 10))
retried=0
while is_open; do
  if [ "$action" = several ] && [ $retried = 0 ] && [ $SECONDS -ge $((deadline - 7)) ]; then
    retried=1
    echo "drive-dialog: dialog still open, selecting again" >&2
    key ctrl+a; sleep 0.3; key Return
  fi
  [ $SECONDS -ge $deadline ] && fail "window $win still open 10s after the answer"
  sleep 0.05
done
exit 0
