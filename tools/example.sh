#!/usr/bin/env bash
# Installs what is missing, builds Halvo and halvo-render, and changes the bundled example
# voice through the five named factory programs into build/example/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux
mkdir -p build/example
for program in MaleToFemale FemaleToMale Toys Bass Robotic; do
  build/linux/tools/halvo-render/halvo-render --program "$program" \
    examples/voice.wav "build/example/voice-$program.wav"
done
echo "Halvo.so is build/linux/Halvo.so; the changed voices are in $(pwd)/build/example/"
