#!/usr/bin/env bash
# Fresh-machine test run: installs what the tests need, then builds and runs the
# whole suite in the plain, AddressSanitizer+UBSan and ThreadSanitizer builds,
# and the Windows build's tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)
status=0
for preset in linux linux-asan linux-tsan windows-x64; do
  echo "=== ${preset}: configure and build"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j"$jobs"
done
for preset in linux-asan linux-tsan; do
  echo "=== ${preset}: tests"
  ctest --preset "$preset" -j"$jobs" || status=1
done
# The dialogs driven through a real X display: one at a time, never beside
# other tests (RUN_SERIAL), and no second try: a failure is a fault to find.
echo "=== linux: tests driving real dialogs"
ctest --preset linux -L e2e || status=1
echo "=== linux: tests"
ctest --preset linux -LE e2e -j"$jobs" || status=1
# Windows programs under Wine, each run in the build's own Wine prefix.
if ctest --preset windows-x64 -N -L e2e | grep -q "Total Tests: [1-9]"; then
  echo "=== windows-x64: tests driving real dialogs (Wine)"
  ctest --preset windows-x64 -L e2e || status=1
fi
echo "=== windows-x64: tests (Wine)"
ctest --preset windows-x64 -LE e2e -j"$jobs" || status=1
exit $status
