#!/usr/bin/env bash
# Installs Debian's Wine with 32-bit support, enough to run console programs
# built for i686 Windows headlessly. Safe to run again.
# With a directory argument it also creates that Wine prefix, so the first
# test run does not pay for the boot (a few seconds, no display needed).
set -euo pipefail

SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }

if ! { installed wine && installed wine32:i386; }; then
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $SUDO dpkg --add-architecture i386
    fi
    $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
    # wine32 alone gives a 32-bit prefix, which is all an i686 host needs and
    # boots faster than a WoW64 one; recommends would pull in fonts and X bits.
    $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends wine wine32:i386 >/dev/null
fi

if [ $# -gt 0 ] && [ ! -f "$1/system.reg" ]; then
    mkdir -p "$1"
    WINEPREFIX=$(cd "$1" && pwd) WINEDEBUG=-all wineboot -i >/dev/null 2>&1
    # wineboot returns before the prefix is fully written out.
    WINEPREFIX=$(cd "$1" && pwd) wineserver -w
fi
