#!/usr/bin/env bash
# Makes the bundled sample (samples/sample.mkv) with Debian's ffmpeg: six seconds
# of a moving test pattern with a tone, tagged in the container and in each stream.
# The file is committed; run this only to change it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/media.sh
mkdir -p samples
# bitexact: no encoder version or random identifiers, so a rerun changes nothing needlessly.
# The picture keeps its time line at 0 (the audio's priming starts just before), so
# the key frame of each second is at the second itself, where a thumbnail seeks.
ffmpeg_quiet -f lavfi -i "$(pattern 640x360)" -f lavfi -i "$(tone 440)" -t 6 \
    -c:v libx264 -preset slow -crf 30 -g 25 -pix_fmt yuv420p -c:a aac -b:a 64k \
    -fflags +bitexact -flags:v +bitexact -flags:a +bitexact -avoid_negative_ts disabled \
    -metadata title="Sample clip" -metadata artist="mediameta" \
    -metadata comment="Six seconds of test pattern and a 440 Hz tone" \
    -metadata:s:v:0 language=eng -metadata:s:v:0 title="Test pattern" \
    -metadata:s:a:0 language=eng -metadata:s:a:0 title="Tone" \
    samples/sample.mkv
ls -l samples/sample.mkv
