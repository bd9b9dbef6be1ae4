#!/bin/sh
# usage: run-create-destroy.sh BUILD_DIR
# Benchmark, run by hand: createFileDialog (title, directory, two extensions)
# + destroyDialog from Java, time per pair. The first rounds are warm-up.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
lib="$build/vesk-file-picker/native"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
javac --release 17 -d "$out" \
  "$here/../tests/java/com/tarnovel/vesk/picker/platform/NativeFilePickerBridge.java" \
  "$here/CreateDestroyBench.java"
java -Djava.library.path="$lib" -cp "$out" CreateDestroyBench
