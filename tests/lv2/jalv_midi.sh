#!/bin/sh
# A real LV2 host runs Halvo live: jalv on a JACK server of its own (the dummy driver, at the
# example voice's rate), the voice played into Halvo by sndfile-jackplay, a MIDI key from
# jack_midiseq on Halvo's MIDI input, and jack_rec recording Halvo's output. The key must reach
# the plug-in: with A4 held the voice comes out at 440 Hz (aubiopitch measures it); without a
# key, at Pitch 0 semitones, it keeps its own pitch, near 100 Hz.
# Usage: jalv_midi.sh BUNDLE_DIR VOICE_WAV. Exits 77 (skipped) where a tool is missing.
set -eu
bundle=$(cd "$1" && pwd)
voice=$2
. "$(dirname "$0")/live_host.sh"
needs_tools jackd jalv jack_midiseq sndfile-jackplay jack_rec jack_connect jack_lsp jack_wait \
    aubiopitch
export LV2_PATH="$work/lv2"
rate=22050
start_jack $rate

# A JACK tool that does not answer within ten seconds counts as failed: a server under load can
# keep a client waiting, and the test must not wait with it.
jack_tool() {
    timeout 10 "$@"
}

# Ends the pass with the logs and a message.
fail() {
    cat "$work"/*.log >&2
    echo "$1" >&2
    exit 1
}

waitPort() {
    i=0
    until jack_tool jack_lsp 2>/dev/null | grep -q "^$1\$"; do
        i=$((i + 1))
        [ $i -lt 100 ] || fail "no JACK port $1"
        sleep 0.1
    done
}

# One pass: Halvo at Pitch 0 with the voice looping into it and, given a key, that key held on
# its MIDI input. Writes the median pitch of Halvo's output in Hz to $work/NAME.hz. The clients'
# names carry the attempt, so that a second one never finds the first one's ports.
pass() {
    name=$1
    key=$2
    halvo="halvo-$name-$3"
    # jalv reads commands from its input and ends at its end: a FIFO held open keeps it up.
    rm -f "$work/in-$name"
    mkfifo "$work/in-$name" || fail "no FIFO for jalv's commands"
    jalv -n "$halvo" -x -c pitch=0 urn:mernok:halvo <"$work/in-$name" \
        >"$work/jalv-$name.log" 2>&1 &
    jalv_pid=$!
    pids="$pids $jalv_pid"
    exec 3>"$work/in-$name"
    waitPort "$halvo:in_r"
    key_pid=""
    if [ -n "$key" ]; then
        jack_midiseq "key-$name-$3" $rate 0 "$key" $((rate - 100)) >"$work/seq-$name.log" 2>&1 &
        key_pid=$!
        pids="$pids $key_pid"
        waitPort "key-$name-$3:out"
        jack_tool jack_connect "key-$name-$3:out" "$halvo:midi_in" ||
            fail "the key's port was not connected to Halvo's MIDI input"
    fi
    sndfile-jackplay -l 0 "$voice" >"$work/play-$name.log" 2>&1 &
    play_pid=$!
    pids="$pids $play_pid"
    i=0
    until player=$(jack_tool jack_lsp 2>/dev/null | grep -m1 '^jackplay[^:]*:out'); do
        i=$((i + 1))
        [ $i -lt 100 ] || fail "the player did not start"
        sleep 0.1
    done
    for p in $(jack_tool jack_lsp -c "$player" 2>/dev/null | sed -n "s/^ \{1,\}//p"); do
        jack_tool jack_disconnect "$player" "$p" || true
    done
    jack_tool jack_connect "$player" "$halvo:in_l" &&
        jack_tool jack_connect "$player" "$halvo:in_r" ||
        fail "the player was not connected to Halvo's inputs"
    sleep 0.5
    # Five seconds of output, within thirty: a JACK graph that stalls fails the test with the
    # logs rather than holding it until its time runs out.
    timeout 30 jack_rec -f "$work/$name.wav" -d 5 "$halvo:out_l" >"$work/rec-$name.log" 2>&1 ||
        fail "jack_rec did not record five seconds in thirty"
    stop $jalv_pid $play_pid $key_pid
    forget $jalv_pid $play_pid $key_pid
    exec 3>&-
    aubiopitch -i "$work/$name.wav" -u Hz 2>/dev/null |
        awk '$2 > 50 { print $2 }' | sort -n |
        awk '{ a[NR] = $1 } END { print (NR ? a[int((NR + 1) / 2)] : 0) }' >"$work/$name.hz"
}

# A pass in a subshell of its own, whose processes end with it (there, left of ||, a failing
# command does not end the shell: the pass ends itself through fail), and a second attempt where
# the first fails: a JACK server on a loaded machine can miss a client's start or a connection for
# longer than the waits above. A fault of Halvo's fails both.
try_pass() {
    (
        pids=""
        trap '[ -z "$pids" ] || stop $pids' EXIT
        pass "$@"
    )
}
attempt() {
    try_pass "$1" "$2" 1 || {
        echo "the $1 pass failed; a second attempt" >&2
        try_pass "$1" "$2" 2
    }
}
attempt plain ""
attempt keyed 69
plain=$(cat "$work/plain.hz")
keyed=$(cat "$work/keyed.hz")
echo "Halvo's output in jalv: ${plain} Hz with no key, ${keyed} Hz with A4 (440 Hz) held"
awk -v p="$plain" -v k="$keyed" 'BEGIN {
    if (k < 415 || k > 466) { print "the key did not reach Halvo" > "/dev/stderr"; exit 1 }
    if (p < 70 || p > 160) { print "Halvo moved the voice with no key" > "/dev/stderr"; exit 1 }
}'
