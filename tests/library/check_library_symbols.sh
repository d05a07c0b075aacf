#!/usr/bin/env bash
# The shared library exports exactly the functions the .def file names (there
# with their stdcall decoration, here plain) and needs no FFmpeg library.
# Usage: check_library_symbols.sh DEF_FILE LIBRARY
set -euo pipefail
def=$1
library=$2
wanted=$(sed -nE 's/^[[:space:]]*_([A-Za-z]+)@[0-9]+[[:space:]]*=.*/\1/p' "$def" | sort | tr '\n' ' ')
[ -n "$wanted" ] || { echo "no export in $def"; exit 1; }
exported=$(nm -D --defined-only "$library" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$exported" != "$wanted" ]; then
    echo "exported: $exported"; echo "expected: $wanted"; exit 1
fi
if readelf -d "$library" | grep NEEDED | grep -E 'libav|libsw'; then
    echo "the library links FFmpeg"; exit 1
fi
echo "$(wc -w <<<"$wanted") exports, no FFmpeg dependency"
