#!/usr/bin/env bash
# Runs the Windows dialog program (filepicker_wine_dialogs) under Wine on the
# current X display and answers each dialog it opens: for every "drive" line
# the program prints, drive-wine-dialog.sh waits for that dialog and types the
# answer. Run it inside desktop-session.sh, which gives it a private display.
#
# usage: run-wine-dialogs.sh --program EXE --library DLL --screenshots DIR -- WINE_RUN...
#   WINE_RUN...  the command that runs a Windows program in the build's Wine
#                prefix (scripts/wine-run.sh --prefix DIR); it also takes --shutdown
# VESK_WINE_CASE, when set, runs only the cases whose name contains it.
# Exit status 0 when every case passed and every dialog was answered.
set -u

here=$(cd "$(dirname "$0")" && pwd)
program='' library='' screenshots=''
while [ $# -gt 0 ]; do
  case $1 in
    --program) program=$2; shift 2 ;;
    --library) library=$2; shift 2 ;;
    --screenshots) screenshots=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "run-wine-dialogs: unknown option $1" >&2; exit 2 ;;
  esac
done
if [ -z "$program" ] || [ -z "$library" ] || [ -z "$screenshots" ] || [ $# -eq 0 ]; then
  echo "usage: run-wine-dialogs.sh --program EXE --library DLL --screenshots DIR -- WINE_RUN..." >&2
  exit 2
fi
[ -n "${DISPLAY:-}" ] || { echo "run-wine-dialogs: no DISPLAY (run inside desktop-session.sh)" >&2; exit 2; }
wine_run=("$@")

work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-wine-dialogs.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The files the cases choose (names as in wine_dialogs.cpp).
folder="$work/files"
mkdir -p "$folder/several"
touch "$folder/a.txt" "$folder/b.png" "$folder/several/a b.txt" "$folder/several/café.txt" \
  "$folder/several/plain.txt"

# The non-ASCII letters that the cases type go on a free key of the keyboard
# map before Wine starts, which Wine then reads: a key that xdotool maps only
# for the moment of typing it can reach Wine before Wine has read the new map,
# and is lost. A low key code: Wine ignores letters on the highest ones.
free_key=$(timeout 10 xmodmap -pke |
  awk '$1 == "keycode" && $2 >= 9 && $2 < 128 && $3 == "=" && NF == 3 { print $2; exit }')
[ -n "$free_key" ] || { echo "run-wine-dialogs: no free key on the keyboard map" >&2; exit 1; }
timeout 10 xmodmap -e "keycode $free_key = eacute Eacute" || exit 1

# A wineserver left from an earlier test serves a desktop without this
# display: end it, so that the program's windows reach this X server.
timeout 40 "${wine_run[@]}" --shutdown

status=0
# The program's limit covers every case; each dialog has its own in the program.
while IFS= read -r line; do
  case $line in
    drive$'\t'*)
      IFS=$'\t' read -r _ title action shot owner text <<<"$line"
      args=(--title "$title")
      [ "$shot" != - ] && args+=(--screenshot "$screenshots/$shot")
      [ "$owner" != - ] && args+=(--transient-for "$owner")
      echo "driving '$title': $action${text:+ $text}"
      "$here/drive-wine-dialog.sh" "${args[@]}" "$action" ${text:+"$text"} || status=1
      ;;
    "exit "*) [ "${line#exit }" = 0 ] || status=1 ;;
    *) echo "$line" ;;
  esac
done < <(timeout 150 "${wine_run[@]}" "$program" "$library" "$folder" ${VESK_WINE_CASE:+"$VESK_WINE_CASE"} 2>&1; echo "exit $?")

timeout 40 "${wine_run[@]}" --shutdown
exit $status
