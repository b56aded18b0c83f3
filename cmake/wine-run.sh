#!/bin/sh
# Runs a Windows program under wine, unattended: wine-run.sh win32|win64 PREFIX PROGRAM [ARGS...]
# The prefix is private to the build and made on first use. Wine gets no display (its null
# graphics driver stands in), no prompts for the .NET or HTML engines and no desktop entries,
# so that it runs the same on a desktop, over ssh and in CI.
set -eu
arch=$1
prefix=$2
shift 2

case $arch in
win32) loader=/usr/lib/wine/wine ;;
win64) loader=/usr/lib/wine/wine64 ;;
*) echo "wine-run.sh: unknown architecture $arch" >&2; exit 2 ;;
esac
if [ ! -x "$loader" ]; then
    echo "wine-run.sh: $loader is missing (install wine, wine64 and wine32:i386)" >&2
    exit 2
fi

unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$prefix" WINEARCH="$arch" WINELOADER="$loader"
# A crash ends the program at once instead of waiting in the debugger.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe,winedbg.exe=d"

# Tests run in parallel: one of them makes the prefix while the others wait for it.
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if [ ! -f "$prefix/.halvo-ready" ]; then
    rm -rf "$prefix"
    "$loader" wineboot.exe --init >/dev/null 2>&1 || true
    "$loader" reg.exe add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    /usr/lib/wine/wineserver -w
    if [ ! -f "$prefix/system.reg" ]; then
        echo "wine-run.sh: could not make the wine prefix $prefix" >&2
        exit 2
    fi
    touch "$prefix/.halvo-ready"
fi
flock -u 9
exec 9>&-

exec "$loader" "$@"
