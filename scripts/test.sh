#!/usr/bin/env bash
# Fresh-machine test run: installs what the tests need, then builds and runs the
# whole suite in the plain, AddressSanitizer+UBSan and ThreadSanitizer builds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)
status=0
for preset in linux linux-asan linux-tsan; do
  echo "=== ${preset}: configure and build"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j"$jobs"
done
for preset in linux-asan linux-tsan; do
  echo "=== ${preset}: tests"
  ctest --preset "$preset" -j"$jobs" || status=1
done
# The dialogs driven through a real X display depend on timing that a loaded
# machine can upset: such a test gets a second try, and fails when both fail.
echo "=== linux: tests driving real dialogs"
ctest --preset linux -L e2e --repeat until-pass:2 || status=1
echo "=== linux: tests"
ctest --preset linux -LE e2e -j"$jobs" || status=1
exit $status
