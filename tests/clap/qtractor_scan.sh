#!/bin/sh
# A real workstation's plug-in scanner reads Halvo.clap: Qtractor's scanner, headless, must list
# one CLAP plug-in named Halvo with two audio inputs and outputs, one MIDI input, its eleven
# parameters, an editor and a state. Exits 77 (skipped) where Qtractor is not installed.
set -eu
scanner=$(ls /usr/lib/*/qtractor/qtractor_plugin_scan 2>/dev/null | head -n 1)
[ -n "$scanner" ] && [ -x "$scanner" ] || { echo "Qtractor's scanner is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$1" "$work/Halvo.clap"
line=$(echo "CLAP:$work/Halvo.clap" | HOME="$work" QT_QPA_PLATFORM=offscreen timeout 60 "$scanner")
echo "$line"
case "$line" in
    "CLAP|Halvo|2:2|1:0|11:0|"*GUI*EXT*"|$work/Halvo.clap|0|"*) ;;
    *) echo "Qtractor's scanner did not list Halvo with its ports" >&2; exit 1 ;;
esac
