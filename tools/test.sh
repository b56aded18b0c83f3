#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the Linux build, the same
# under AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer, bounded
# fuzzing, the format check, and Halvo.dll for 32-bit and 64-bit Windows under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
jobs=$(nproc)

run() {
  local preset=$1
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
}

run linux
run asan
run tsan
run fuzz
echo "=== format"
bash tests/check_format.sh
# Halvo.dll for 32-bit and 64-bit Windows, with its tests under wine (no display needed).
run win32
run win64
