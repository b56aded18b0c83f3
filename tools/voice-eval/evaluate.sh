#!/usr/bin/env bash
# The voice evaluation: a little over a minute of recorded speech from Debian's packages, six
# speakers, three women and three men, taken an octave up (the MaleToFemale settings for
# Halvo) and an octave down (FemaleToMale) by Halvo's Classic and Precise engines and by
# three peers, and scored with Praat's pitch tracker against the intended pitch.
#
#   tools/voice-eval/evaluate.sh [BUILD_DIR [WORK_DIR [SECONDS]]]
#
# BUILD_DIR holds halvo-engine-render (default build/linux); WORK_DIR keeps the excerpts and
# renders (default a temporary folder); SECONDS is each speaker's share (default 12). The
# packages it needs are installed by tools/install-deps.sh. Prints one table line per engine
# and direction, then one per speaker with PER_SPEAKER=1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/linux}
work=${2:-$(mktemp -d)}
seconds=${3:-12}
render=$build/tools/voice-eval/halvo-engine-render
sounds=/usr/share/games/fillets-ng/sound

for tool in praat sox rubberband soundstretch "$render"; do
  command -v "$tool" >/dev/null || { echo "evaluate.sh: $tool is missing" >&2; exit 77; }
done
[ -d "$sounds" ] || { echo "evaluate.sh: no recordings in $sounds (fillets-ng-data-cs)" >&2; exit 77; }
mkdir -p "$work"
work=$(cd "$work" && pwd)

# Speakers by the role letter in the recordings' names: m, c, k women; v, r, leb men.
speakers=(m c k v r leb)

excerpt() { # speaker -> $work/<speaker>.wav, the first files in name order up to SECONDS
  local who=$1 out=$work/$1.wav
  [ -s "$out" ] && return
  local parts=() total=0 f d
  while IFS= read -r f; do
    sox "$f" -r 44100 -c 1 -b 16 "$work/part-${#parts[@]}.wav" 2>/dev/null
    parts+=("$work/part-${#parts[@]}.wav")
    d=$(soxi -D "${parts[-1]}")
    total=$(awk -v a="$total" -v b="$d" 'BEGIN { print a + b }')
    awk -v a="$total" -v b="$seconds" 'BEGIN { exit !(a >= b) }' && break
  done < <(ls "$sounds"/*/cs/*-"$who"-*.ogg | LC_ALL=C sort)
  sox "${parts[@]}" "$out" trim 0 "$seconds"
  rm -f "${parts[@]}"
}

track() { # wav floor ceiling -> track file
  local out=${1%.wav}.f0
  [ -s "$out" ] || praat --run "$here/pitch.praat" "$1" "$out" "$2" "$3"
  echo "$out"
}

shifted() { # engine direction in -> out
  local engine=$1 dir=$2 in=$3 out=$4 semis formant
  if [ "$dir" = up ]; then semis=12; formant=0.68; else semis=-12; formant=0.26; fi
  [ -s "$out" ] && return
  case $engine in
    classic|precise) "$render" "$engine" "$semis" "$formant" "$in" "$out" ;;
    rubberband) rubberband -q -3 -F -p "$semis" "$in" "$out" ;;
    sox) sox "$in" "$out" pitch "$((semis * 100))" ;;
    soundstretch) soundstretch "$in" "$out" -pitch="$semis" >/dev/null 2>&1 ;;
  esac
}

engines=(classic precise rubberband sox soundstretch)
declare -A sum
for who in "${speakers[@]}"; do
  excerpt "$who"
  source=$(track "$work/$who.wav" 60 600)
  for dir in up down; do
    if [ "$dir" = up ]; then lo=100; hi=1200; semis=12; else lo=40; hi=400; semis=-12; fi
    for engine in "${engines[@]}"; do
      out=$work/$who-$engine-$dir.wav
      shifted "$engine" "$dir" "$work/$who.wav" "$out"
      read -r n h o z < <(python3 "$here/score.py" "$semis" "$source" "$(track "$out" "$lo" "$hi")")
      key=$engine-$dir
      sum[$key]="$(awk -v s="${sum[$key]:-0 0 0 0}" -v n="$n" -v h="$h" -v o="$o" -v z="$z" \
        'BEGIN { split(s, a, " "); print a[1] + n, a[2] + h, a[3] + o, a[4] + z }')"
      if [ "${PER_SPEAKER:-0}" = 1 ]; then
        awk -v w="$who" -v e="$engine" -v d="$dir" -v n="$n" -v h="$h" -v o="$o" -v z="$z" \
          'BEGIN { printf "%-4s %-13s %-5s %6.1f %% %6.1f %% %6.1f %%\n", w, e, d, 100*h/n, 100*o/n, 100*z/n }'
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
