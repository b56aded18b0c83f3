#!/usr/bin/env bash
# The guard of the voice evaluation, for the test command: four seconds of one woman and one
# man, up and down, through the Precise engine, each at least as often within 50 cents of the
# intended pitch as the table says (the full evaluation's level on this excerpt, less a margin).
#   tools/voice-eval/guard.sh BUILD_DIR
# Exits 77 (skipped) when Praat or the recordings are missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
render=$1/tools/voice-eval/halvo-engine-render
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=4
skip=2
source "$here/common.sh"
require_tools python3

# speaker direction least-share-within-50-cents (this excerpt measures 94.0, 86.7, 96.9 and
# 86.2 %; the margin is five points)
table=(
  "m up 89"
  "m down 81"
  "v up 91"
  "v down 81"
)
status=0
for row in "${table[@]}"; do
  read -r who dir least <<< "$row"
  excerpt "$who"
  read -r n h o z < <(score precise "$dir" "$who")
  share=$(awk -v h="$h" -v n="$n" 'BEGIN { printf "%.1f", 100 * h / n }')
  if awk -v s="$share" -v l="$least" 'BEGIN { exit !(s < l) }'; then
    echo "FAIL $who $dir: $share % within 50 cents, at least $least % expected" >&2
    status=1
  else
    echo "ok   $who $dir: $share % within 50 cents (at least $least %)"
  fi
done
exit $status
