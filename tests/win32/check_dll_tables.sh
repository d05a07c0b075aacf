#!/usr/bin/env bash
# The DLL exports exactly the twelve names of the .def file (decorated stdcall
# names in a 32-bit DLL, the same names bare in a 64-bit one), and imports only
# Windows' own DLLs: FFmpeg is loaded at run time, the GCC runtime is static.
# Usage: check_dll_tables.sh OBJDUMP DLL DEF
set -euo pipefail
objdump=$1
dll=$2
def=$3
tables=$("$objdump" -p "$dll")

decorated=$(sed -nE 's/^[[:space:]]*(_[A-Za-z]+@[0-9]+)[[:space:]]*=.*/\1/p' "$def")
case $("$objdump" -f "$dll" | sed -n 's/.*file format //p') in
    pei-i386) kind=decorated; wanted=$decorated ;;
    pei-x86-64) kind=undecorated; wanted=$(echo "$decorated" | sed -E 's/^_//; s/@[0-9]+$//') ;;
    *) echo "$dll: not a Windows DLL objdump knows"; exit 1 ;;
esac
wanted=$(echo "$wanted" | sort | tr '\n' ' ')
exported=$(echo "$tables" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' |
    sort | tr '\n' ' ')
if [ -z "$exported" ] || [ "$exported" != "$wanted" ]; then
    echo "exported: $exported"; echo "expected: $wanted"; exit 1
fi

imported=$(echo "$tables" | sed -n 's/^[[:space:]]*DLL Name: //p')
foreign=$(echo "$imported" | grep -viE '^(kernel32|msvcrt|user32|advapi32|shell32|ole32|ws2_32|bcrypt)\.dll$' || true)
if [ -n "$foreign" ]; then
    echo "imports more than Windows' own DLLs:" $foreign; exit 1
fi
echo "$(echo $wanted | wc -w) $kind exports; imports" $imported
