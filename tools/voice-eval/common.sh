# Shared by evaluate.sh and guard.sh: the recordings, the excerpts, the pitch tracks and the
# shifted renders. Expects: here (this folder), work (an absolute folder), render (the engine
# renderer), seconds (each excerpt's length), skip (the first seconds of each speaker left out).
sounds=/usr/share/games/fillets-ng/sound

# Fails with 77 (skipped) when a tool or the recordings are missing.
require_tools() {
  local tool
  for tool in praat sox "$@"; do
    command -v "$tool" >/dev/null || { echo "voice-eval: $tool is missing" >&2; exit 77; }
  done
  [ -d "$sounds" ] || { echo "voice-eval: no recordings in $sounds (fillets-ng-data-cs)" >&2; exit 77; }
}

excerpt() { # speaker -> $work/<speaker>.wav: its files in name order, from skip, seconds long
  local who=$1 out=$work/$1.wav
  [ -s "$out" ] && return
  local parts=() total=0 f d need
  need=$(awk -v a="$seconds" -v b="${skip:-0}" 'BEGIN { print a + b }')
  while IFS= read -r f; do
    sox -D "$f" -r 44100 -c 1 -b 16 "$work/part-$who-${#parts[@]}.wav" 2>/dev/null
    parts+=("$work/part-$who-${#parts[@]}.wav")
    d=$(soxi -D "${parts[-1]}")
    total=$(awk -v a="$total" -v b="$d" 'BEGIN { print a + b }')
    awk -v a="$total" -v b="$need" 'BEGIN { exit !(a >= b) }' && break
  done < <(ls "$sounds"/*/cs/*-"$who"-*.ogg | LC_ALL=C sort)
  sox -D "${parts[@]}" "$out" trim "${skip:-0}" "$seconds" 2>/dev/null
  rm -f "${parts[@]}"
}

track() { # wav floor ceiling -> prints the track file's name
  local out=${1%.wav}.f0
  [ -s "$out" ] || praat --run "$here/pitch.praat" "$1" "$out" "$2" "$3"
  echo "$out"
}

# An octave up with MaleToFemale's Formant, down with FemaleToMale's.
semitones() { if [ "$1" = up ]; then echo 12; else echo -12; fi; }
floor_ceiling() { if [ "$1" = up ]; then echo "100 1200"; else echo "40 400"; fi; }

shifted() { # engine direction in out
  local engine=$1 dir=$2 in=$3 out=$4 semis formant
  semis=$(semitones "$dir")
  if [ "$dir" = up ]; then formant=0.68; else formant=0.26; fi
  [ -s "$out" ] && return
  case $engine in
    classic|precise) "$render" "$engine" "$semis" "$formant" "$in" "$out" ;;
    rubberband) rubberband -q -3 -F -p "$semis" "$in" "$out" >/dev/null 2>&1 ;;
    sox) sox -D "$in" "$out" pitch "$((semis * 100))" 2>/dev/null ;;
    soundstretch) soundstretch "$in" "$out" -pitch="$semis" >/dev/null 2>&1 ;;
  esac
}

score() { # engine direction speaker -> prints: frames hits octave none
  local engine=$1 dir=$2 who=$3 source out lo hi
  source=$(track "$work/$who.wav" 60 600)
  out=$work/$who-$engine-$dir.wav
  shifted "$engine" "$dir" "$work/$who.wav" "$out"
  read -r lo hi < <(floor_ceiling "$dir")
  python3 "$here/score.py" "$(semitones "$dir")" "$source" "$(track "$out" "$lo" "$hi")"
}
