#!/bin/sh
# The VST 3 module exports exactly its factory and the two module calls.
set -eu
symbols=$(nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$symbols" != "GetPluginFactory ModuleEntry ModuleExit " ]; then
    echo "unexpected exports: $symbols" >&2
    exit 1
fi
echo "exports: $symbols"
