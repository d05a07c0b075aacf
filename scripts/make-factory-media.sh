#!/usr/bin/env bash
# Generates the 60 videos of the desktop factory's benchmark (bench/factory.py) with
# Debian's ffmpeg into DIR (default: the cache, outside the checkout) and prints DIR:
# 20 each of 1080p H.264 in MP4, 720p VP9 in WebM and 720p HEVC in Matroska, 10 s
# each with AAC or Opus, key frames every 2 s, each of its own hue so that no two
# are the same file. Regenerates only when this script changed.
# Usage: scripts/make-factory-media.sh [DIR]
set -euo pipefail
source "$(dirname "$0")/lib/media.sh"
scripts/install-deps.sh ffmpeg >&2

dir=${1:-${MEDIAMETA_CACHE:-$HOME/.cache/mediameta}/factory-media}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
if media_current "$dir" "$0"; then
    echo "$dir"
    exit 0
fi
stamp="$dir/.stamp"
digest=$(media_digest "$0")
rm -f "$stamp"
echo "making the factory's benchmark videos in $dir" >&2

one() {
    local index=$1 kind=$2 size codec audio extension
    case $kind in
        h264) size=1920x1080 codec=(-c:v libx264 -preset veryfast -crf 22 -sc_threshold 0 -pix_fmt yuv420p)
              audio=(-c:a aac -b:a 96k) extension=mp4 ;;
        vp9) size=1280x720 codec=(-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -row-mt 1 -b:v 2M)
             audio=(-c:a libopus) extension=webm ;;
        hevc) size=1280x720 codec=(-c:v libx265 -preset ultrafast -crf 26
                                   -x265-params "keyint=50:min-keyint=50:scenecut=0:log-level=error")
              audio=(-c:a aac -b:a 96k) extension=mkv ;;
    esac
    ffmpeg_quiet -f lavfi -i "$(pattern "$size")" -f lavfi -i "$(tone $((220 + 10 * index)) 48000)" -t 10 \
        -vf "hue=h=$((index * 18))" "${codec[@]}" -g 50 -keyint_min 50 "${audio[@]}" \
        "$dir/$kind-$(printf %02d "$index").$extension"
}
export -f one ffmpeg_quiet pattern tone
export dir
for kind in h264 vp9 hevc; do
    for index in $(seq 1 20); do echo "$index $kind"; done
done | xargs -P "$(nproc)" -L 1 bash -c 'one "$@"' _
echo "$digest" >"$stamp"
echo "$dir"
