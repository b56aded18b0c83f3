#!/bin/sh
# A real workstation loads Halvo.vst3: Ardour's VST 3 scanner must index one effect named Halvo
# by mernok with two audio inputs and outputs and a MIDI input; then a headless Ardour session
# on the "None (Dummy)" backend adds it to a stereo track and reads the latency it reports.
# Exits 77 (skipped) where Ardour is not installed.
set -eu
bundle=$1
scanner=/usr/lib/ardour7/ardour-vst3-scanner
[ -x "$scanner" ] || { echo "Ardour's VST 3 scanner is not installed"; exit 77; }
command -v ardour7-lua >/dev/null || { echo "ardour7-lua is not installed"; exit 77; }
# (Ardour passes over plug-in folders below a name with a dot in it.)
work=$(mktemp -d "${TMPDIR:-/tmp}/halvoardourXXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/.vst3"
cp -r "$bundle" "$work/.vst3/Halvo.vst3"
# Ardour trusts a scan only when it is newer than the module: the copy is dated a minute back.
find "$work/.vst3" -exec touch -d '1 minute ago' {} +

# The scanner, as Ardour runs it before it lists a plug-in.
HOME="$work" LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 "$scanner" -f "$work/.vst3/Halvo.vst3"
info=$(cat "$work"/.cache/ardour7/vst/*.v3i)
echo "$info"
for field in 'uid="6A1C93F24E0B47D89B35C1A72D84F60E"' 'name="Halvo"' 'vendor="mernok"' \
             'category="Fx|Pitch Shift"' 'n_inputs="2"' 'n_outputs="2"' 'n_aux_inputs="0"' \
             'n_midi_inputs="1"' 'n_midi_outputs="0"'; do
    case "$info" in
        *"$field"*) ;;
        *) echo "Ardour's scan lacks $field" >&2; exit 1 ;;
    esac
done

# The session: the plug-in on a track, the latency Ardour's insert takes from it and the
# parameters Ardour shows (the program change is Ardour's own, under "hidden").
cat >"$work/session.lua" <<LUA
AudioEngine:set_backend ("None (Dummy)", "", "")
local s = create_session ("$work/session", "session", 48000)
assert (s, "no session")
local tracks = s:new_audio_track (2, 2, nil, 1, "Voice", ARDOUR.PresentationInfo.max_order,
                                  ARDOUR.TrackMode.Normal, true)
local track = tracks:front ()
local p = ARDOUR.LuaAPI.new_plugin (s, "Halvo", ARDOUR.PluginType.VST3, "")
assert (not p:isnil (), "Ardour cannot make Halvo")
assert (track:add_processor_by_index (p, 0, nil, true), "Ardour cannot insert Halvo")
local insert = p:to_insert ()
print ("halvo-session", insert:plugin (0):name (), insert:plugin (0):maker (),
       insert:plugin (0):unique_id (), insert:signal_latency ())
local labels = {}
for i = 0, insert:plugin (0):parameter_count () - 1 do
  labels[#labels + 1] = insert:plugin (0):parameter_label (i)
end
print ("halvo-parameters", table.concat (labels, " "))
s:save_state ("", false, false, false, false, false)
close_session ()
LUA
out=$(cd "$work" && HOME="$work" timeout 120 ardour7-lua "$work/session.lua" 2>&1) || {
    echo "$out" >&2
    if echo "$out" | grep -q "Cannot create\|backend"; then
        echo "Ardour cannot run headless here" >&2
        exit 77
    fi
    exit 1
}
line=$(echo "$out" | grep '^halvo-session' | tr '\t' ' ' | tr -s ' ' || true)
echo "$line"
# The latency of the engine a new instance starts on (Precise) at the session's 48 kHz: its
# delay of 1,800 frames at 44.1 kHz, scaled with the rate.
expected="halvo-session Halvo mernok 6A1C93F24E0B47D89B35C1A72D84F60E 1959"
[ "$line" = "$expected" ] || { echo "$out" >&2; echo "expected: $expected" >&2; exit 1; }
parameters=$(echo "$out" | grep '^halvo-parameters' | tr '\t' ' ' | tr -s ' ' || true)
echo "$parameters"
case "$parameters" in
    "halvo-parameters Vol Bal Mod BndRng Mix Pitch Formant Robot Mode Bypass"*) ;;
    *) echo "Ardour shows other parameters: $parameters" >&2; exit 1 ;;
esac
