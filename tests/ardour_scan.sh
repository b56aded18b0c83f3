#!/bin/sh
# A real workstation's plug-in scanner reads Halvo.so: Ardour's VST scanner must find one
# effect named Halvo by mernok with 2 inputs, 2 outputs, a MIDI input and an editor.
# Exits 77 (skipped) where Ardour is not installed.
set -eu
scanner=/usr/lib/ardour7/ardour-vst-scanner
[ -x "$scanner" ] || { echo "Ardour's scanner is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$1" "$work/Halvo.so"
HOME="$work" LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 "$scanner" -f "$work/Halvo.so"
info=$(cat "$work"/.cache/ardour7/vst/*.v2i)
echo "$info"
for field in 'name="Halvo"' 'creator="mernok"' 'id="859398452"' 'n_inputs="2"' \
             'n_outputs="2"' 'n_midi_inputs="1"' 'is_instrument="0"' \
             'can_process_replace="1"' 'has_editor="1"'; do
    case "$info" in
        *"$field"*) ;;
        *) echo "Ardour's scan lacks $field" >&2; exit 1 ;;
    esac
done
