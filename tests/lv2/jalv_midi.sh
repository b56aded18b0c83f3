#!/bin/sh
# A real LV2 host runs Halvo live: jalv on a JACK server of its own (the dummy driver), a tone
# from jack_midisine as the voice, a MIDI note from jack_midiseq on Halvo's MIDI input, and
# jack_rec recording Halvo's output. The note must reach the plug-in: Halvo sings the tone at
# the note's pitch (aubiopitch measures it), and without the note it keeps the tone's.
# Usage: jalv_midi.sh BUNDLE_DIR. Exits 77 (skipped) where jalv, jackd or aubio are missing.
set -eu
bundle=$(cd "$1" && pwd)
for tool in jackd jalv jack_midiseq jack_midisine jack_rec jack_connect jack_wait aubiopitch; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
done
work=$(mktemp -d)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    for p in $pids; do wait "$p" 2>/dev/null || true; done
    [ -n "${HALVO_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM
mkdir "$work/lv2"
ln -s "$bundle" "$work/lv2/Halvo.lv2"
export LV2_PATH="$work/lv2"
export JACK_DEFAULT_SERVER="halvo-test-$$"
export JACK_NO_AUDIO_RESERVATION=1
export JACK_NO_START_SERVER=1

jackd --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids="$pids $!"
jack_wait -w -t 10 >/dev/null || { cat "$work/jackd.log"; echo "jackd did not start" >&2; exit 1; }

# One pass: the tone (jack_midisine sounds MIDI key 45 at 220 Hz) into Halvo; with a key, A4 held on Halvo's MIDI input.
# Writes the median pitch of Halvo's output in Hz to $work/NAME.hz.
pass() {
    name=$1
    key=$2
    # jalv reads commands from its input and ends at its end: a FIFO held open keeps it up.
    mkfifo "$work/in-$name"
    jalv -n "halvo-$name" -x urn:mernok:halvo <"$work/in-$name" >"$work/jalv-$name.log" 2>&1 &
    jalv_pid=$!
    pids="$pids $jalv_pid"
    exec 3>"$work/in-$name"
    jack_midisine >/dev/null 2>&1 &
    sine_pid=$!
    jack_midiseq "tone-$name" 48000 0 45 47000 >/dev/null 2>&1 &
    tone_pid=$!
    pids="$pids $sine_pid $tone_pid"
    key_pid=""
    if [ -n "$key" ]; then
        jack_midiseq "key-$name" 48000 0 "$key" 47000 >/dev/null 2>&1 &
        key_pid=$!
        pids="$pids $key_pid"
    fi
    i=0
    until jack_lsp 2>/dev/null | grep -q "^halvo-$name:out_r$" &&
          jack_lsp 2>/dev/null | grep -q "^midisine:audio_out$"; do
        i=$((i + 1))
        [ $i -lt 100 ] || { cat "$work/jalv-$name.log"; echo "jalv did not start" >&2; exit 1; }
        sleep 0.1
    done
    jack_connect "tone-$name:out" midisine:midi_in
    jack_connect midisine:audio_out "halvo-$name:in_l"
    jack_connect midisine:audio_out "halvo-$name:in_r"
    if [ -n "$key" ]; then
        until jack_lsp 2>/dev/null | grep -q "^key-$name:out$"; do sleep 0.1; done
        jack_connect "key-$name:out" "halvo-$name:midi_in"
    fi
    sleep 1
    jack_rec -f "$work/$name.wav" -d 2 "halvo-$name:out_l" >/dev/null 2>&1
    kill $jalv_pid $sine_pid $tone_pid $key_pid 2>/dev/null || true
    wait $jalv_pid $sine_pid $tone_pid $key_pid 2>/dev/null || true
    exec 3>&-
    aubiopitch -i "$work/$name.wav" -u Hz 2>/dev/null |
        awk '$2 > 50 { print $2 }' | sort -n |
        awk '{ a[NR] = $1 } END { print (NR ? a[int((NR + 1) / 2)] : 0) }' >"$work/$name.hz"
}

pass plain ""
pass keyed 69
plain=$(cat "$work/plain.hz")
keyed=$(cat "$work/keyed.hz")
echo "Halvo's output: ${plain} Hz without a note, ${keyed} Hz with A4 (440 Hz) held"
awk -v p="$plain" -v k="$keyed" 'BEGIN {
    if (k < 415 || k > 466) { print "the note did not reach Halvo" > "/dev/stderr"; exit 1 }
    if (p > 300) { print "Halvo moved the tone without a note" > "/dev/stderr"; exit 1 }
}'
