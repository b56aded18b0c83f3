#!/usr/bin/env bash
# The voice evaluation: 72 seconds of recorded speech from Debian's packages, six speakers,
# three women and three men, 12 seconds each, taken an octave up (the MaleToFemale settings
# for Halvo) and an octave down (FemaleToMale) by Halvo's Classic and Precise engines and by
# three peers, and scored with Praat's pitch tracker against the intended pitch.
#
#   tools/voice-eval/evaluate.sh [BUILD_DIR [WORK_DIR [SECONDS]]]
#
# BUILD_DIR holds halvo-engine-render (default build/linux); WORK_DIR keeps the excerpts,
# renders and tracks (default a temporary folder); SECONDS is each speaker's share (default
# 12). tools/install-deps.sh installs what it needs. Prints one line per engine and direction,
# and one per speaker as well with PER_SPEAKER=1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/linux}
work=${2:-$(mktemp -d)}
seconds=${3:-12}
skip=0
render=$build/tools/voice-eval/halvo-engine-render
source "$here/common.sh"
require_tools rubberband soundstretch python3 "$render"
mkdir -p "$work"
work=$(cd "$work" && pwd)

# Speakers by the role letter in the recordings' names: m, c, k women; v, r, leb men.
speakers=(m c k v r leb)

engines=(classic precise rubberband sox soundstretch)
declare -A sum
for who in "${speakers[@]}"; do
  excerpt "$who"
  for dir in up down; do
    for engine in "${engines[@]}"; do
      read -r n h o z < <(score "$engine" "$dir" "$who")
      key=$engine-$dir
      sum[$key]="$(awk -v s="${sum[$key]:-0 0 0 0}" -v n="$n" -v h="$h" -v o="$o" -v z="$z" \
        'BEGIN { split(s, a, " "); print a[1] + n, a[2] + h, a[3] + o, a[4] + z }')"
      if [ "${PER_SPEAKER:-0}" = 1 ]; then
        awk -v w="$who" -v e="$engine" -v d="$dir" -v n="$n" -v h="$h" -v o="$o" -v z="$z" \
          'BEGIN { printf "%-4s %-13s %-5s %6.1f%% %6.1f%% %6.1f%%\n", w, e, d, 100*h/n, 100*o/n, 100*z/n }'
      fi
    done
  done
done

printf '%-13s %-5s %8s %8s %8s %8s\n' engine shift frames within octave none
for dir in up down; do
  for engine in "${engines[@]}"; do
    read -r n h o z <<< "${sum[$engine-$dir]}"
    awk -v e="$engine" -v d="$dir" -v n="$n" -v h="$h" -v o="$o" -v z="$z" \
      'BEGIN { printf "%-13s %-5s %8d %7.1f%% %7.1f%% %7.1f%%\n", e, d, n, 100*h/n, 100*o/n, 100*z/n }'
  done
done
