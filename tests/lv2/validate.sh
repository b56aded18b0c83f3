#!/bin/sh
# The bundle as LV2's own tools read it: lv2_validate (sord_validate against the installed LV2
# vocabularies) finds no error and no warning in its Turtle files (it exits 0 either way: its
# summary line tells), and lv2info shows every port, the latency port, the UI and one preset per
# named factory program.
# Usage: validate.sh BUNDLE_DIR HALVO_LV2_TTL. Exits 77 where the tools are not installed.
set -eu
bundle=$(cd "$1" && pwd)
gen=$2
command -v lv2_validate >/dev/null || { echo "lv2_validate is not installed"; exit 77; }
command -v lv2info >/dev/null || { echo "lv2info is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

report=$(lv2_validate "$bundle"/*.ttl 2>&1)
summary=$(echo "$report" | grep '^Found ' || true)
echo "lv2_validate: $summary"
case "$summary" in
    "Found 0 errors"*) ;;
    *) echo "$report" >&2; exit 1 ;;
esac
if echo "$report" | grep -q '^warning'; then
    echo "$report" >&2
    echo "lv2_validate warns" >&2
    exit 1
fi

mkdir "$work/lv2"
ln -s "$bundle" "$work/lv2/Halvo.lv2"
info=$(LV2_PATH="$work/lv2" lv2info urn:mernok:halvo 2>&1)
fail() { echo "$info" >&2; echo "lv2info: $1" >&2; exit 1; }
for symbol in in_l in_r out_l out_r midi_in vol bal mod bend_range mix pitch formant robot \
              mode enabled latency vol_now bal_now mod_now bend_range_now mix_now pitch_now \
              formant_now robot_now; do
    echo "$info" | grep -q "Symbol: *$symbol\$" || fail "no port $symbol"
done
echo "$info" | grep -q 'Has latency: *yes, reported by port 15' || fail "no latency port"
echo "$info" | grep -q 'Author: *mernok' || fail "no author"
echo "$info" | grep -q 'ui#X11UI' || fail "no X11 UI"
echo "$info" | grep -A1 'Optional Features:' | grep -q 'hardRTCapable' || fail "not hard real-time capable"
"$gen" --names >"$work/names"
[ -s "$work/names" ] || fail "no named program"
while IFS="$(printf '\t')" read -r number name; do
    echo "$info" | grep -q "^[[:space:]]*$name\$" || fail "no preset for program $number, $name"
done <"$work/names"
count=$(grep -c 'a pset:Preset' "$bundle/presets.ttl")
[ "$count" -eq "$(wc -l <"$work/names")" ] || fail "presets beyond the named programs"
echo "lv2info: $(echo "$info" | grep -c 'Symbol:') ports, $count presets"
