#!/bin/sh
# Halvo.dll as a workstation on a clean Windows sees it: a DLL of the expected machine that
# exports exactly its entry names and imports only DLLs that come with Windows itself.
# Usage: check_dll.sh OBJDUMP DLL pei-i386|pei-x86-64 [EXPORTS]
# (EXPORTS: the sorted names, each followed by a space; the VST 2.4 entry's by default)
set -eu
objdump=$1
dll=$2
format=$3
expected=${4:-"VSTPluginMain main "}

fail() {
    echo "$dll: $*" >&2
    exit 1
}

headers=$("$objdump" -p "$dll")
"$objdump" -f "$dll" | grep -q "file format $format\$" || fail "not a $format file"
echo "$headers" | grep -q '^Characteristics .*' || fail "no PE header"
echo "$headers" | sed -n '/^Characteristics/,/^$/p' | grep -q 'DLL' || fail "not a DLL"

exports=$(echo "$headers" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
[ "$exports" = "$expected" ] || fail "unexpected exports: $exports"

# The C and C++ runtimes are linked in; msvcrt.dll is part of every Windows.
system='^(kernel32|user32|gdi32|gdiplus|ole32|oleaut32|advapi32|shell32|comctl32|comdlg32|msimg32|uxtheme|winmm|msvcrt|ws2_32|shlwapi|version|imm32)\.dll$'
imports=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
[ -n "$imports" ] || fail "no import table"
for name in $imports; do
    echo "$name" | grep -Eq "$system" || fail "imports $name, which Windows does not provide"
done
echo "$dll: $format, exports: $exports imports: $(echo $imports)"
