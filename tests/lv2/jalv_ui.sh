#!/bin/sh
# A real host shows the LV2 UI: jalv.gtk3 (its X11 UIs embedded through suil) on an Xvfb
# display and a JACK server of the test's own. Halvo's window, 375 x 104, must sit inside the
# host's window while the host runs.
# Usage: jalv_ui.sh BUNDLE_DIR. Exits 77 (skipped) where a tool is missing.
set -eu
bundle=$(cd "$1" && pwd)
. "$(dirname "$0")/live_host.sh"
needs_tools Xvfb jackd jalv.gtk3 jack_wait xwininfo
export LV2_PATH="$work/lv2"

# Xvfb writes its display number to the FIFO once it listens.
mkfifo "$work/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids="$pids $!"
read -r number <"$work/display"
export DISPLAY=":$number"
start_jack 48000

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
