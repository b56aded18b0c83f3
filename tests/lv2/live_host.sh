# Sourced by the tests that run Halvo.lv2 in live hosts: needs_tools, a work folder removed at
# the end, the processes started (their ids in $pids) ended by id, and an LV2_PATH that holds
# nothing but the bundle. Set bundle before sourcing; HALVO_KEEP=1 keeps the work folder.

# Exits 77 (skipped) unless every tool named is installed.
needs_tools() {
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
    done
}

work=$(mktemp -d)
pids=""
# Ends the processes given by id: asked to end, then, any still running five seconds on, killed.
# A JACK client can wait long on a busy server as it closes, and the test must not wait with it.
stop() {
    kill "$@" 2>/dev/null || true
    i=0
    while [ $i -lt 50 ]; do
        running=""
        for p in "$@"; do
            # An ended process stays listed until it is waited for; its state is then Z.
            state=$(sed 's/.*) //' "/proc/$p/stat" 2>/dev/null | cut -c1)
            [ -z "$state" ] || [ "$state" = Z ] || running=1
        done
        [ -n "$running" ] || break
        sleep 0.1
        i=$((i + 1))
    done
    kill -9 "$@" 2>/dev/null || true
    for p in "$@"; do wait "$p" 2>/dev/null || true; done
}
# Takes the processes given off the list of those that the end of the test stops.
forget() {
    for p in "$@"; do pids=$(echo " $pids " | sed "s/ $p / /"); done
}
cleanup() {
    [ -z "$pids" ] || stop $pids
    [ -n "${HALVO_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
mkdir "$work/lv2"
ln -s "$bundle" "$work/lv2/Halvo.lv2"

# A JACK server of the test's own on the dummy driver, at rate $1; no client starts one.
start_jack() {
    export JACK_DEFAULT_SERVER="halvo-lv2-test-$$"
    export JACK_NO_AUDIO_RESERVATION=1
    export JACK_NO_START_SERVER=1
    jackd --no-realtime -d dummy -r "$1" -p 256 >"$work/jackd.log" 2>&1 &
    pids="$pids $!"
    if ! jack_wait -w -t 10 >/dev/null 2>&1; then
        cat "$work/jackd.log" >&2
        # JACK keeps a small machine-wide table of servers; other programs' can fill it.
        if grep -q 'Too many servers already active' "$work/jackd.log"; then
            echo "JACK's table of servers is full on this machine: skipped"
            exit 77
        fi
        echo "jackd did not start" >&2
        exit 1
    fi
}
