#!/usr/bin/env bash
# Builds a small shared FFmpeg of another series from Debian's source package,
# for Linux x86_64, so that host-built binaries can be run against it
# (LD_LIBRARY_PATH=PREFIX/lib). PREFIX holds lib/ (the five libraries the project
# binds, with their sonames) and bin/ffprobe, which finds them by itself.
# Only what the project's test media need is built: their decoders, demuxers and
# parsers, the playlists the tests refuse (hls, concat, image2), the file protocol.
# Cached: a stamp holding the configuration marks a complete build.
# Prints PREFIX last.
# Usage: scripts/series/build-ffmpeg.sh 4.3|8.1
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib/debian-suite.sh"

# Debian's source package of each series, and what it needs beyond the rest.
case ${1:-} in
    # bullseye; the library binds av_rdft_end. Its decoder cannot build against dav1d 1.0: no AV1.
    4.3) package=7:4.3.7-0+deb11u1 extra=(--enable-rdft) deps=() ;;
    # sid; AV1 through bookworm's libdav1d.
    8.1) package=7:8.1.2-2 extra=(--enable-libdav1d --enable-decoder=libdav1d) deps=(libdav1d-dev) ;;
    *) echo "usage: $0 4.3|8.1" >&2; exit 2 ;;
esac

# One option a component: configure warns of a name that matches nothing only when a
# whole list does.
decoders=(h264 hevc mpeg1video mpeg2video mjpeg png webp vp8 vp9 rawvideo
    aac ac3 mp2 mp2float mp3 mp3float flac pcm_s16le opus)
demuxers=(mov matroska avi mpegts mp3 flac aac ac3 h264 hevc mpegvideo yuv4mpegpipe
    image_png_pipe image_jpeg_pipe image_webp_pipe hls concat image2)
parsers=(h264 hevc mpegvideo mpegaudio aac ac3 flac mjpeg png vp8 vp9 webp opus av1)
# The stream probe takes a stream's headers out of its first packets with it (MPEG-2
# in MPEG-TS has no other): without them a picture after a seek has no dimensions.
bsfs=(extract_extradata)
options=(--disable-everything --enable-shared --disable-static --disable-doc --disable-autodetect
    --enable-pthreads --enable-zlib --disable-avdevice --disable-avfilter --disable-network
    --disable-ffmpeg --disable-ffplay --enable-ffprobe --enable-protocol=file "${extra[@]}")
for name in "${decoders[@]}"; do options+=(--enable-decoder="$name"); done
for name in "${demuxers[@]}"; do options+=(--enable-demuxer="$name"); done
for name in "${parsers[@]}"; do options+=(--enable-parser="$name"); done
for name in "${bsfs[@]}"; do options+=(--enable-bsf="$name"); done
# ffprobe finds ../lib wherever the prefix lies: $ORIGIN passes configure's eval, make and the shell.
options+=(--extra-ldexeflags='-Wl,-rpath,\\\$\$ORIGIN/../lib')

version=${package#*:}    # no epoch: a colon would split LD_LIBRARY_PATH
prefix=$suite_cache/ffmpeg-linux-$version
stamp=$prefix/.complete
configuration="$package ${options[*]}"
cached_result_or_lock "$prefix" "$configuration"

"$here/../install-deps.sh" dpkg-dev nasm zlib1g-dev "${deps[@]}" >&2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ffmpeg-$version.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
suite_apt_options
suite_apt_update
(cd "$scratch" && suite_apt_get source -q ffmpeg="$package" >&2)
source_dir=$(find "$scratch" -mindepth 1 -maxdepth 1 -type d -name 'ffmpeg-*')

mkdir "$scratch/build"
cd "$scratch/build"
echo "configuring FFmpeg $version" >&2
"$source_dir/configure" --prefix=/ "${options[@]}" >configure.log 2>&1 || { tail -n 30 configure.log >&2; exit 1; }
# A misspelt component, or one whose dependencies are missing, is only warned about.
if grep -E 'did not match anything|Disabled .* because' configure.log >&2; then exit 1; fi
echo "building FFmpeg $version" >&2
make -j"$(nproc)" >make.log 2>&1 || { tail -n 30 make.log >&2; exit 1; }
make install-libs install-progs DESTDIR="$scratch/stage" >>make.log 2>&1 || { tail -n 30 make.log >&2; exit 1; }

# Moved in whole, so that no half-built prefix is ever taken for a build.
rm -rf -- "$prefix" "$prefix.new"
mkdir -p "$prefix.new"
mv "$scratch/stage/lib" "$scratch/stage/bin" "$prefix.new/"
if [ "$1" = 4.3 ] && ! grep -Eq ' av_rdft_end(@|$)' <<<"$(nm -D --defined-only "$prefix.new"/lib/libavcodec.so.*)"; then
    echo "libavcodec lacks av_rdft_end" >&2
    exit 1
fi
env -u LD_LIBRARY_PATH "$prefix.new/bin/ffprobe" -hide_banner -version >"$scratch/version"
head -n1 "$scratch/version" >&2
mv "$prefix.new" "$prefix"
echo "$configuration" >"$stamp"
echo "$prefix"
