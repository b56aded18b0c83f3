#!/usr/bin/env bash
# Makes examples/voice.wav, the bundled example voice: a male American English voice of
# Debian 12's espeak-ng 1.51 (22,050 Hz, mono, 16-bit PCM). The same version gives the same
# bytes; the build does not run this, the WAV is committed.
set -euo pipefail
cd "$(dirname "$0")/../.."
command -v espeak-ng >/dev/null || { echo "needs espeak-ng (apt-get install espeak-ng)" >&2; exit 1; }
espeak-ng -v en-us -s 150 -p 40 -w examples/voice.wav \
  "Hello! This is my own voice, changed by Halvo, the voice changer."
echo "wrote examples/voice.wav"
