#!/bin/sh
# The plug-in exports exactly its two entry symbols and nothing else.
set -eu
symbols=$(nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$symbols" != "VSTPluginMain main " ]; then
    echo "unexpected exports: $symbols" >&2
    exit 1
fi
echo "exports: $symbols"
