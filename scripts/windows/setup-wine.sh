#!/usr/bin/env bash
# Installs Debian's Wine for 32- and 64-bit programs (through install-deps.sh,
# which adds dpkg's i386 architecture first), enough to run console programs
# built for Windows headlessly. Safe to run again.
# Usage: scripts/windows/setup-wine.sh [DIR [win32|win64]]
# With a directory it also creates that Wine prefix (32-bit unless win64), so
# the first test run does not pay for the boot (a few seconds, no display needed).
set -euo pipefail

"$(dirname "$0")/../install-deps.sh" wine wine32:i386 wine64

if [ $# -gt 0 ] && [ ! -f "$1/system.reg" ]; then
    # A 32-bit prefix is all an i686 host needs and boots faster than a WoW64
    # one; 64-bit programs need the 64-bit loader and prefix.
    case ${2:-win32} in
        win32) loader=/usr/lib/wine/wine ;;
        win64) loader=/usr/lib/wine/wine64 ;;
        *) echo "usage: $0 [DIR [win32|win64]]" >&2; exit 2 ;;
    esac
    mkdir -p "$1"
    prefix=$(cd "$1" && pwd)
    WINEARCH=${2:-win32} WINEPREFIX=$prefix WINEDEBUG=-all "$loader" wineboot -i >/dev/null 2>&1
    # wineboot returns before the prefix is fully written out.
    WINEPREFIX=$prefix wineserver -w
fi
