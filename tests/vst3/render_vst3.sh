#!/bin/sh
# halvo-render through Halvo.vst3 writes the raw stream the VST 2.4 binary writes for the same
# options (Mode Classic; the programs play at Mix 100 %): only the latency each reports, and so
# the alignment, differs.
# Usage: render_vst3.sh HALVO_RENDER VST2_BINARY VST3_BUNDLE INPUT
set -eu
render=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for program in 0 3 4; do
    "$render" --plugin "$2" -p "$program" --pitch 5 --no-align "$4" "$work/vst2.wav" >/dev/null
    "$render" --plugin "$3" -p "$program" --pitch 5 --set Mode=0 --no-align "$4" "$work/vst3.wav" \
        >/dev/null
    cmp "$work/vst2.wav" "$work/vst3.wav"
done
echo "the same files"
