#!/usr/bin/env bash
# Times `mediameta --thumbnail` beside ffmpegthumbnailer and the ffmpeg command
# on the benchmark set (same box, same time), then a batch of 200 files, and
# prints the table. Arguments go to bench/peers.py: --repetitions N,
# --batch-files N, --jobs N, --box WxH, --out FILE.json. The least a process can do
# (bench/least_thumbnail, FFmpeg linked) gets a row per file too.
# The mediameta command is $MEDIAMETA, else $BUILD_DIR/mediameta (build-bench/).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh ffmpegthumbnailer python3
build_dir=${BUILD_DIR:-build-bench}
media=$(scripts/make-bench-media.sh)
exec python3 bench/peers.py --media "$media" --mediameta "${MEDIAMETA:-$build_dir/mediameta}" \
    --least "$build_dir/bench/least_thumbnail" --work "$build_dir/bench-peers" "$@"
