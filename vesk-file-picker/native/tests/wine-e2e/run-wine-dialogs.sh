#!/usr/bin/env bash
# Runs the Windows dialog program (filepicker_wine_dialogs) under Wine and
# answers each dialog it opens: for every "drive" line the program prints,
# drive-wine-dialog.sh waits for that dialog and types the answer. Run it
# through scripts/wine-run.sh --prefix DIR --host, which gives it the build's
# Wine prefix (WINEPREFIX) and that prefix's own X display (DISPLAY).
#
# usage: run-wine-dialogs.sh --program EXE --library DLL --screenshots DIR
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
    *) echo "run-wine-dialogs: unknown option $1" >&2; exit 2 ;;
  esac
done
if [ -z "$program" ] || [ -z "$library" ] || [ -z "$screenshots" ]; then
  echo "usage: run-wine-dialogs.sh --program EXE --library DLL --screenshots DIR" >&2
  exit 2
fi
if [ -z "${DISPLAY:-}" ] || [ -z "${WINEPREFIX:-}" ]; then
  echo "run-wine-dialogs: no DISPLAY or WINEPREFIX (run it through wine-run.sh --host)" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-wine-dialogs.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The files the cases choose (names as in wine_dialogs.cpp).
folder="$work/files"
mkdir -p "$folder/several"
touch "$folder/a.txt" "$folder/b.png" "$folder/several/a b.txt" "$folder/several/café.txt" \
  "$folder/several/plain.txt"

# The non-ASCII letters that the cases type go on a free key of the keyboard
# map before the program starts, and Wine reads that map when the program
# starts: a key that xdotool maps only for the moment of typing it can reach
# Wine before Wine has read the new map, and is lost. A low key code: Wine
# ignores letters on the highest ones. The key is freed again at the end.
free_key=$(timeout 10 xmodmap -pke |
  awk '$1 == "keycode" && $2 >= 9 && $2 < 128 && $3 == "=" && NF == 3 { print $2; exit }')
[ -n "$free_key" ] || { echo "run-wine-dialogs: no free key on the keyboard map" >&2; exit 1; }
timeout 10 xmodmap -e "keycode $free_key = eacute Eacute" || exit 1
trap '[ -n "${driver_pid:-}" ] && kill -KILL "$driver_pid" 2>/dev/null; timeout 10 xmodmap -e "keycode $free_key =" || true; rm -rf "$work"' EXIT

status=0
# The driver of the case under way runs beside the program: the program's show
# call blocks until the dialog is answered, and only then does the program
# print the case's result. A dialog that never appears ends its case there and
# then: once the result is in, a driver still waiting for its dialog is
# stopped, so that the next case does not wait on it.
driver_pid='' driver_title=''
found="$work/found"
finish_driver() {
  [ -n "$driver_pid" ] || return 0
  if [ ! -e "$found" ] && kill -0 "$driver_pid" 2>/dev/null; then
    # SIGKILL: a child that has not yet become the driver script would run
    # this script's EXIT trap on a signal it can catch.
    kill -KILL "$driver_pid" 2>/dev/null
    wait "$driver_pid" 2>/dev/null
    echo "run-wine-dialogs: the dialog '$driver_title' never appeared"
    status=1
  elif ! wait "$driver_pid"; then
    status=1
  fi
  driver_pid='' driver_title=''
}

# The program's limit covers every case; each dialog has its own in the program.
while IFS= read -r line; do
  case $line in
    drive$'\t'*)
      IFS=$'\t' read -r _ title action shot owner text <<<"$line"
      args=(--title "$title" --found "$found")
      [ "$shot" != - ] && args+=(--screenshot "$screenshots/$shot")
      [ "$owner" != - ] && args+=(--transient-for "$owner")
      echo "driving '$title': $action${text:+ $text}"
      rm -f "$found"
      "$here/drive-wine-dialog.sh" "${args[@]}" "$action" ${text:+"$text"} </dev/null &
      driver_pid=$! driver_title=$title
      ;;
    "ok "* | "FAIL "*)
      finish_driver
      echo "$line"
      ;;
    "exit "*)
      finish_driver
      [ "${line#exit }" = 0 ] || status=1
      ;;
    *) echo "$line" ;;
  esac
done < <(timeout 150 wine "$program" "$library" "$folder" ${VESK_WINE_CASE:+"$VESK_WINE_CASE"} 2>&1; echo "exit $?")

exit $status
