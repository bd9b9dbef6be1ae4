#!/usr/bin/env bash
# Benchmarks, run by hand (not ctest): time from the showFileDialog call to the
# dialog window being mapped,
#   1. with the real desktop portal, side by side with a direct `gdbus call` of
#      OpenFile with the same options (the floor);
#   2. without a portal, the zenity fallback side by side with zenity started directly;
#   3. the fallback path's own cost: as 2, with a zenity stand-in that exits at
#      once (no window), so that GTK's start-up time does not drown it.
# Each runs in its own private desktop session (desktop-session.sh).
#
# usage: run-bench.sh BUILD_DIR [ROUNDS]    (BUILD_DIR: a configured and built tree)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
e2e=$(cd "$here/.." && pwd)
build=$(cd "${1:?usage: run-bench.sh BUILD_DIR [ROUNDS]}" && pwd)
rounds=${2:-21}
lib=$(dirname "$(find "$build" -name libvesk_filepicker_native.so -print -quit)")
[ -f "$lib/libvesk_filepicker_native.so" ] || { echo "run-bench: no libvesk_filepicker_native.so under $build" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/map-watch" "$here/map-watch.c" -lX11
javac --release 17 -d "$work/classes" \
  "$e2e/../java/com/tarnovel/vesk/picker/platform/NativeFilePickerBridge.java" "$here/FileDialogBench.java"

run() {
  java -Djava.library.path="$lib" -cp "$work/classes" FileDialogBench "$1" "$rounds" "$work/map-watch"
}
export -f run
export lib work rounds

echo "== real desktop portal ($rounds rounds, after 2 warm-up rounds)"
"$e2e/desktop-session.sh" -- bash -c 'run portal' 2> "$work/portal.err" || { cat "$work/portal.err" >&2; exit 1; }
echo "== no portal: zenity ($rounds rounds, after 2 warm-up rounds)"
"$e2e/desktop-session.sh" --no-portal -- bash -c 'run zenity' 2> "$work/zenity.err" || { cat "$work/zenity.err" >&2; exit 1; }
echo "== no portal: fallback path with a zenity that exits at once ($rounds rounds, after 5 warm-up rounds)"
PATH="$e2e/no-zenity:$PATH" "$e2e/desktop-session.sh" --no-portal -- bash -c 'run overhead' 2> "$work/overhead.err" || { cat "$work/overhead.err" >&2; exit 1; }
