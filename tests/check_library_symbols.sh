#!/usr/bin/env bash
# The shared library exports exactly the twelve functions and needs no FFmpeg library.
set -euo pipefail
library=$1
expected="CloseMetadataExtractor CreateMetadataExtractor DeleteMetadataExtractor EnumMetadata GetFormat
GetLengthMetadataExtractor GetNextMetadata GetThumbnail GetVideoSize IsAudioPresent IsVideoPresent
OpenMetadataExtractor"
exported=$(nm -D --defined-only "$library" | awk '{print $3}' | sort | tr '\n' ' ')
wanted=$(echo $expected | tr ' ' '\n' | sort | tr '\n' ' ')
if [ "$exported" != "$wanted" ]; then
    echo "exported: $exported"; echo "expected: $wanted"; exit 1
fi
if readelf -d "$library" | grep NEEDED | grep -E 'libav|libsw'; then
    echo "the library links FFmpeg"; exit 1
fi
echo "12 exports, no FFmpeg dependency"
