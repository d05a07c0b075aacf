#!/usr/bin/env bash
# The DLL exports exactly the twelve decorated stdcall names, and imports only
# Windows' own DLLs: FFmpeg is loaded at run time, the GCC runtime is static.
set -euo pipefail
objdump=$1
dll=$2
tables=$("$objdump" -p "$dll")

expected="_CloseMetadataExtractor@4 _CreateMetadataExtractor@0 _DeleteMetadataExtractor@4 _EnumMetadata@8
_GetFormat@8 _GetLengthMetadataExtractor@4 _GetNextMetadata@12 _GetThumbnail@24 _GetVideoSize@12
_IsAudioPresent@4 _IsVideoPresent@4 _OpenMetadataExtractor@8"
wanted=$(echo $expected | tr ' ' '\n' | sort | tr '\n' ' ')
exported=$(echo "$tables" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' |
    sort | tr '\n' ' ')
if [ "$exported" != "$wanted" ]; then
    echo "exported: $exported"; echo "expected: $wanted"; exit 1
fi

imported=$(echo "$tables" | sed -n 's/^[[:space:]]*DLL Name: //p')
foreign=$(echo "$imported" | grep -viE '^(kernel32|msvcrt|user32|advapi32|shell32|ole32|ws2_32|bcrypt)\.dll$' || true)
if [ -n "$foreign" ]; then
    echo "imports more than Windows' own DLLs:" $foreign; exit 1
fi
echo "12 decorated exports; imports" $imported
