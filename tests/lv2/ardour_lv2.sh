#!/bin/sh
# A real workstation runs Halvo.lv2: a headless Ardour 7 (ardour7-lua on the "None (Dummy)"
# backend) creates a session, adds Halvo to a stereo track as an LV2 plug-in, reads the latency
# the insert takes from it (the processor's, at the session's rate), bypasses it and reads the
# latency again (the bypass keeps it), then saves the session with the plug-in's state.
# Usage: ardour_lv2.sh BUNDLE_DIR HALVO_LV2_TTL. Exits 77 where Ardour is missing.
set -eu
bundle=$(cd "$1" && pwd)
expected=$("$2" --latency 48000)
command -v ardour7-lua >/dev/null || { echo "ardour7-lua is not installed"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/halvolv2XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/lv2"
ln -s "$bundle" "$work/lv2/Halvo.lv2"

cat >"$work/session.lua" <<LUA
AudioEngine:set_backend ("None (Dummy)", "", "")
local s = create_session ("$work/session", "session", 48000)
assert (s, "no session")
local tracks = s:new_audio_track (2, 2, nil, 1, "Voice", ARDOUR.PresentationInfo.max_order,
                                  ARDOUR.TrackMode.Normal, true)
local track = tracks:front ()
local p = ARDOUR.LuaAPI.new_plugin (s, "urn:mernok:halvo", ARDOUR.PluginType.LV2, "")
assert (not p:isnil (), "Ardour cannot make Halvo as an LV2")
assert (track:add_processor_by_index (p, 0, nil, true) == 0, "Ardour cannot insert Halvo")
local insert = p:to_insert ()
print ("halvo-lv2", insert:plugin (0):name (), insert:plugin (0):maker (),
       insert:plugin (0):unique_id ())
print ("halvo-latency", insert:signal_latency ())
insert:enable (false)
print ("halvo-bypassed-latency", insert:signal_latency (), insert:enabled ())
assert (s:save_state ("", false, false, false, false, false) == 0, "cannot save")
close_session ()
LUA
out=$(cd "$work" && HOME="$work" LV2_PATH="$work/lv2" timeout 120 ardour7-lua "$work/session.lua" 2>&1) || {
    echo "$out" >&2
    exit 1
}
echo "$out" | grep '^halvo-'
# (ardour7-lua's print puts a space between its arguments.)
line() { echo "$out" | grep "^$1 " | cut -d' ' -f2- | tr -s ' '; }
fail() { echo "$out" >&2; echo "$1" >&2; exit 1; }
[ "$(line halvo-lv2)" = "Halvo mernok urn:mernok:halvo" ] || fail "Ardour does not see Halvo by mernok"
[ "$(line halvo-latency)" = "$expected" ] || fail "Ardour reads a latency other than $expected"
[ "$(line halvo-bypassed-latency)" = "$expected false" ] || fail "the bypass changes the latency"
grep -q 'urn:mernok:halvo#state' "$work/session/session.ardour" ||
    grep -rq 'urn:mernok:halvo#state' "$work/session/plugins" 2>/dev/null ||
    fail "the saved session holds no Halvo state"
