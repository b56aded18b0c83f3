#!/bin/sh
# A real host shows the LV2 UI: jalv.gtk3 (its X11 UIs embedded through suil) on an Xvfb
# display and a JACK server of the test's own. Halvo's window, 375 x 104, must sit inside the
# host's window while the host runs.
# Usage: jalv_ui.sh BUNDLE_DIR. Exits 77 (skipped) where a tool is missing.
set -eu
bundle=$(cd "$1" && pwd)
for tool in Xvfb jackd jalv.gtk3 jack_wait xwininfo; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
done
work=$(mktemp -d)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    for p in $pids; do wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
mkdir "$work/lv2"
ln -s "$bundle" "$work/lv2/Halvo.lv2"
export LV2_PATH="$work/lv2"
export JACK_DEFAULT_SERVER="halvo-lv2-ui-$$"
export JACK_NO_AUDIO_RESERVATION=1
export JACK_NO_START_SERVER=1

# Xvfb writes its display number to the FIFO once it listens.
mkfifo "$work/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids="$pids $!"
read -r number <"$work/display"
export DISPLAY=":$number"
jackd --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids="$pids $!"
jack_wait -w -t 10 >/dev/null 2>&1 || { cat "$work/jackd.log"; echo "jackd did not start" >&2; exit 1; }

jalv.gtk3 urn:mernok:halvo >"$work/jalv.log" 2>&1 &
jalv_pid=$!
pids="$pids $jalv_pid"
i=0
until xwininfo -root -tree 2>/dev/null | grep -q '"Halvo": ("jalv.gtk3"'; do
    i=$((i + 1))
    [ $i -lt 100 ] || { cat "$work/jalv.log" >&2; echo "jalv.gtk3 shows no Halvo window" >&2; exit 1; }
    sleep 0.1
done
sleep 1
kill -0 $jalv_pid 2>/dev/null || { cat "$work/jalv.log" >&2; echo "jalv.gtk3 ended" >&2; exit 1; }
tree=$(xwininfo -root -tree)
echo "$tree" | grep -A6 '"Halvo": ("jalv.gtk3"' | grep -q ' 375x104+' ||
    { echo "$tree" >&2; echo "no 375 x 104 editor inside jalv's window" >&2; exit 1; }
grep -q 'UI: *urn:mernok:halvo#ui' "$work/jalv.log" || { cat "$work/jalv.log" >&2; exit 1; }
echo "jalv.gtk3 embeds Halvo's UI (urn:mernok:halvo#ui, 375 x 104)"
