#!/usr/bin/env bash
# Installs what is missing, builds Halvo and runs it on the bundled example voice.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux
echo "Halvo.so built at build/linux/Halvo.so"
