#!/usr/bin/env bash
# Fresh-machine build of this machine's deliverables, staged under dist/<os>-<arch>/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
jobs=$(nproc)
cmake --preset linux -DVESK_BUILD_TESTS=OFF -B build/release
cmake --build build/release -j"$jobs"
# Staged stripped: the build trees keep the debug information.
cmake --install build/release --prefix dist --strip
# The Windows DLLs, cross-built with mingw-w64: dist/windows-x86_64/
cmake --preset windows-x64 -DVESK_BUILD_TESTS=OFF -B build/release-windows
cmake --build build/release-windows -j"$jobs"
cmake --install build/release-windows --prefix dist --strip
echo "Deliverables:"
find dist -type f | sort
