#!/usr/bin/env bash
# Generates the benchmark set with Debian's ffmpeg into DIR (default: the user's
# cache, outside the checkout) and prints DIR. Regenerates only when this
# script changed.
# The videos have a keyframe every 2 s, so the times the benchmarks ask for
# (0 s and mid-file) land on keyframes and every tool decodes the same picture;
# the MPEG-TS keeps its muxer's usual 1.4 s start and irregular GOPs, as
# broadcast files do.
set -euo pipefail
source "$(dirname "$0")/lib/media.sh"

dir=${1:-${MEDIAMETA_BENCH_MEDIA:-${XDG_CACHE_HOME:-$HOME/.cache}/mediameta-bench}}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
if media_current "$dir" "$0"; then
    echo "$dir"
    exit 0
fi
stamp="$dir/.stamp"
digest=$(media_digest "$0")

cd "$dir"
rm -f "$stamp"
# Audio starts 0.1 s late so that its encoder delay does not shift the video's
# time line off whole seconds.
late_tone=(-itsoffset 0.1 -f lavfi -i "$(tone 440 48000)")
keyframes=(-g 50 -keyint_min 50)

echo "making the benchmark set in $dir" >&2

# 1080p H.264 + AAC, 60 s.
ffmpeg_quiet -f lavfi -i "$(pattern 1920x1080)" "${late_tone[@]}" -t 60 \
    -c:v libx264 -preset veryfast -crf 20 "${keyframes[@]}" -sc_threshold 0 -pix_fmt yuv420p \
    -c:a aac -b:a 128k -metadata title="H.264 pattern" -metadata artist="mediameta" h264_1080p.mp4

# 720p VP9 + Opus in WebM, 20 s.
ffmpeg_quiet -f lavfi -i "$(pattern 1280x720)" "${late_tone[@]}" -t 20 \
    -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -row-mt 1 -b:v 2M "${keyframes[@]}" \
    -c:a libopus -metadata title="VP9 pattern" vp9_720p.webm

# 1080p HEVC + AAC in Matroska, 20 s.
ffmpeg_quiet -f lavfi -i "$(pattern 1920x1080)" "${late_tone[@]}" -t 20 \
    -c:v libx265 -preset ultrafast -crf 26 -x265-params "keyint=50:min-keyint=50:scenecut=0:log-level=error" \
    -c:a aac -metadata title="HEVC pattern" hevc_1080p.mkv

# HDR10: 10-bit HEVC, PQ and BT.2020 (the pattern's white at 203 cd/m², mastered
# for 1000 cd/m²), 1080p + AAC for 20 s and 2160p for 4 s.
hdr10() {
    ffmpeg_quiet -f lavfi -i "$(pattern "$1")" "${late_tone[@]}" -t "$2" \
        -vf format=rgb24,zscale=tin=iec61966-2-1:pin=bt709:rin=full:t=smpte2084:p=bt2020:m=bt2020nc:r=limited:npl=203,format=yuv420p10le \
        -c:v libx265 -preset ultrafast -crf 26 \
        -x265-params "keyint=50:min-keyint=50:scenecut=0:log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:hdr10=1:max-cll=1000,400:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)" \
        -colorspace bt2020nc -color_primaries bt2020 -color_trc smpte2084 -c:a aac -metadata title="HDR10 pattern" "$3"
}
hdr10 1920x1080 20 hdr10_1080p.mkv
hdr10 3840x2160 4 hdr10_2160p.mkv

# 576p MPEG-2 + MP2 in MPEG-TS, 20 s.
ffmpeg_quiet -f lavfi -i "$(pattern 720x576)" "${late_tone[@]}" -t 20 \
    -c:v mpeg2video -b:v 5M "${keyframes[@]}" -bf 2 -c:a mp2 mpeg2_576p.ts

# MP3 with ID3 tags and a 500x500 JPEG cover, 60 s.
ffmpeg_quiet -f lavfi -i "testsrc2=size=500x500" -frames:v 1 cover.jpg
ffmpeg_quiet -f lavfi -i "$(tone 440)" -i cover.jpg -t 60 -map 0 -map 1 \
    -c:a libmp3lame -b:a 192k -c:v copy -disposition:v attached_pic -id3v2_version 3 \
    -metadata title="Bench tone" -metadata artist="mediameta" -metadata album="Benchmarks" \
    -metadata:s:v title="Cover" -metadata:s:v comment="Cover (front)" cover.mp3
rm cover.jpg

# Long files for seek-bar previews (one picture every 10 s): 10 minutes of 1080p and an
# hour of 720p, H.264 + AAC, the same key frames every 2 s.
ffmpeg_quiet -f lavfi -i "$(pattern 1920x1080)" "${late_tone[@]}" -t 600 \
    -c:v libx264 -preset veryfast -crf 23 "${keyframes[@]}" -sc_threshold 0 -pix_fmt yuv420p \
    -c:a aac -b:a 96k long_1080p_10min.mp4
ffmpeg_quiet -f lavfi -i "$(pattern 1280x720)" "${late_tone[@]}" -t 3600 \
    -c:v libx264 -preset veryfast -crf 23 "${keyframes[@]}" -sc_threshold 0 -pix_fmt yuv420p \
    -c:a aac -b:a 96k long_720p_1h.mp4

echo "$digest" > "$stamp"
echo "$dir"
