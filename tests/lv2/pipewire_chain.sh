#!/bin/sh
# Halvo live on a microphone with no workstation: a PipeWire daemon of the test's own (the dummy
# driver, no hardware, no session manager) loads formats/lv2/pipewire/halvo-voice.conf as users
# install it. The filter chain must load Halvo.lv2 and offer the "Halvo voice" source; then the
# example voice played into a virtual microphone comes out of that source an octave higher (the
# configuration's MaleToFemale settings), measured by aubiopitch. Without a session manager the
# test does its job: it gives each stream its ports and links them.
# Usage: pipewire_chain.sh BUNDLE_DIR CONF VOICE_WAV. Exits 77 where a tool is missing.
set -eu
bundle=$(cd "$1" && pwd)
conf=$2
voice=$3
. "$(dirname "$0")/live_host.sh"
needs_tools pipewire pw-cli pw-link pw-play pw-record sox aubiopitch
mkdir -p "$work/run" "$work/conf/pipewire.conf.d"
cp "$conf" "$work/conf/pipewire.conf.d/"
export XDG_RUNTIME_DIR="$work/run"
unset PIPEWIRE_REMOTE
cat >"$work/conf/pipewire.conf" <<'CONF'
context.properties = { core.daemon = true core.name = pipewire-0 default.clock.rate = 48000 }
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-access }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
]
context.objects = [
    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Dummy-Driver priority.driver = 20000 } }
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = test_mic
               media.class = Audio/Source/Virtual audio.position = [ FL FR ]
               adapter.auto-port-config = { mode = dsp monitor = true position = preserve } } }
]
CONF
sox "$voice" -r 48000 -c 2 -e floating-point -b 32 "$work/voice.wav"

# The daemon reads the test's configuration folder; the clients keep their own.
PIPEWIRE_CONFIG_DIR="$work/conf" LV2_PATH="$work/lv2" pipewire >"$work/pipewire.log" 2>&1 &
pids="$pids $!"

fail() { cat "$work"/*.log >&2; echo "$1" >&2; exit 1; }
# The id of the node called $1, once it is there.
nodeId() {
    i=0
    while :; do
        id=$(timeout 5 pw-cli ls Node 2>/dev/null | awk -v want="node.name = \"$1\"" '
            /^[[:space:]]*id [0-9]+,/ { id = $2; sub(",", "", id) }
            index($0, want) { print id; exit }')
        [ -n "$id" ] && { echo "$id"; return; }
        i=$((i + 1))
        [ $i -lt 50 ] || return 1
        sleep 0.1
    done
}
# A session manager would give each stream its ports: two channels of 32-bit float, 48 kHz.
givePorts() {
    timeout 5 pw-cli set-param "$1" PortConfig "{ \"direction\": \"$2\", \"mode\": \"dsp\",
        \"format\": { \"mediaType\": \"audio\", \"mediaSubtype\": \"raw\", \"format\": \"F32P\",
                      \"rate\": 48000, \"channels\": 2, \"position\": [ \"FL\", \"FR\" ] } }" \
        >/dev/null
}
link() {
    for ch in FL FR; do
        timeout 5 pw-link "$1_$ch" "$2_$ch" || fail "cannot link $1_$ch to $2_$ch"
    done
}

capture=$(nodeId capture.halvo_voice) || fail "the filter chain did not load Halvo"
source=$(nodeId halvo_voice) || fail "no Halvo voice source"
echo "PipeWire's filter chain runs Halvo: nodes capture.halvo_voice ($capture), halvo_voice ($source)"
givePorts "$capture" Input
givePorts "$source" Output

pw-record -P '{ node.name = halvo_test_record }' "$work/out.wav" >"$work/record.log" 2>&1 &
record_pid=$!
pids="$pids $record_pid"
givePorts "$(nodeId halvo_test_record)" Input || fail "no recorder"
pw-play -P '{ node.name = halvo_test_play }' "$work/voice.wav" >"$work/play.log" 2>&1 &
play_pid=$!
pids="$pids $play_pid"
givePorts "$(nodeId halvo_test_play)" Output || fail "no player"
sleep 0.3
link halvo_test_play:output test_mic:input
link test_mic:capture capture.halvo_voice:input
link halvo_voice:capture halvo_test_record:input
wait $play_pid || true
sleep 0.5
kill $record_pid 2>/dev/null || true
wait $record_pid 2>/dev/null || true

hz=$(aubiopitch -i "$work/out.wav" -u Hz 2>/dev/null | awk '$2 > 50 { print $2 }' | sort -n |
    awk '{ a[NR] = $1 } END { print (NR ? a[int((NR + 1) / 2)] : 0) }')
input=$(aubiopitch -i "$work/voice.wav" -u Hz 2>/dev/null | awk '$2 > 50 { print $2 }' | sort -n |
    awk '{ a[NR] = $1 } END { print (NR ? a[int((NR + 1) / 2)] : 0) }')
echo "the voice went in at ${input} Hz and came out of \"Halvo voice\" at ${hz} Hz"
awk -v i="$input" -v o="$hz" 'BEGIN { r = o / i; exit !(r > 1.8 && r < 2.2) }' ||
    fail "Halvo voice is not the voice an octave up"
