#!/usr/bin/env bash
# Vendors FFmpeg's public headers (libavcodec, libavformat, libavutil, libswscale,
# libswresample) of each FFmpeg series Debian ships into third_party/ffmpeg/SERIES/,
# SERIES being libavformat's major. A series is taken from its suite's -dev packages,
# or, where the suite has none, from the source package (configure; make install-headers).
# The headers are committed: a normal build never runs this; it is how they are refreshed.
# Usage: scripts/vendor-ffmpeg-headers.sh [SERIES...]   (all series when none is named)
set -euo pipefail

# SERIES  SUITE     VERSION              FROM (dev: the -dev .debs; source: the source package)
pins='
58      bullseye  7:4.3.7-0+deb11u1    dev
59      bookworm  7:5.1.9-0+deb12u1    dev
61      trixie    7:7.1.5-0+deb13u1    dev
62      sid       7:8.1.2-2            source
63      forky     7:9.0.2-4            dev
'
libraries=(libavcodec libavformat libavutil libswscale libswresample)

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
out_root=$root/third_party/ffmpeg
# shellcheck source=lib/debian-suite.sh disable=SC2154
source "$here/lib/debian-suite.sh"
work_root=$suite_cache/ffmpeg-headers

usage() { sed -n '2,7s/^# \{0,1\}//p' "$0" >&2; exit 2; }
pin() { awk -v s="$1" '$1 == s { print $2, $3, $4 }' <<<"$pins"; }

# Copies the five libraries' header folders from the tree INCLUDE to DEST/include.
copy_headers() {
    local include=$1 dest=$2 library
    mkdir -p "$dest/include"
    for library in "${libraries[@]}"; do
        [ -d "$include/$library" ] || { echo "vendor-ffmpeg-headers: no $library in $include" >&2; return 1; }
        cp -R "$include/$library" "$dest/include/"
    done
}

# The headers of the -dev .debs: Debian installs them under the multiarch include
# folder (avconfig.h and ffversion.h among them), so both folders are merged.
from_dev() {
    local suite=$1 version=$2 work=$3 dest=$4 library debs=()
    for library in "${libraries[@]}"; do debs+=("$library-dev=$version"); done
    mkdir -p "$work/debs" "$work/root"
    (cd "$work/debs" && suite_apt_get download -q "${debs[@]}" >&2)
    local deb
    for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$work/root"; done
    mkdir -p "$work/include"
    local dir
    for dir in "$work/root/usr/include" "$work/root/usr/include/x86_64-linux-gnu"; do
        for library in "${libraries[@]}"; do
            [ ! -d "$dir/$library" ] || cp -R "$dir/$library" "$work/include/"
        done
    done
    copy_headers "$work/include" "$dest"
    echo "${libraries[*]/%/-dev} ($suite, amd64)"
}

# The headers installed by the source package's own build system, configured with
# nothing enabled: the public headers do not depend on what is built.
from_source() {
    local suite=$1 version=$2 work=$3 dest=$4 src
    mkdir -p "$work/src"
    (cd "$work/src" && suite_apt_get source -q --only-source "ffmpeg=$version" >&2)
    src=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'ffmpeg-*' | head -n1)
    [ -n "$src" ] || { echo "vendor-ffmpeg-headers: no source tree in $work/src" >&2; return 1; }
    mkdir -p "$work/build"
    # Like Debian's build, extra-version is the Debian revision: ffversion.h then says
    # e.g. "8.1.2-2", as the -dev packages' does.
    (cd "$work/build" && "$src/configure" --prefix=/usr --disable-everything --disable-programs \
        --disable-doc --disable-autodetect --disable-x86asm --disable-debug \
        --extra-version="${version##*-}" >configure.log 2>&1) ||
        { tail -n 30 "$work/build/config.log" >&2; return 1; }
    make -C "$work/build" -s install-headers DESTDIR="$work/root" >&2
    copy_headers "$work/root/usr/include" "$dest"
    cp "$src/COPYING.LGPLv2.1" "$work/COPYING.LGPLv2.1"
    echo "ffmpeg (source package, $suite), configure --disable-everything; make install-headers"
}

vendor() {
    local series=$1 suite version from work dest origin
    read -r suite version from <<<"$(pin "$series")"
    [ -n "${suite:-}" ] || { echo "vendor-ffmpeg-headers: no series $series" >&2; return 1; }
    work=$work_root/$series
    dest=$out_root/$series
    rm -rf -- "$work"
    mkdir -p "$work"
    echo "vendor-ffmpeg-headers: $series from $suite $version ($from)" >&2
    rm -rf -- "$dest"
    mkdir -p "$dest"
    origin=$("from_$from" "$suite" "$version" "$work" "$dest")
    for header in libavutil/avconfig.h libavutil/ffversion.h libavformat/avformat.h; do
        [ -f "$dest/include/$header" ] || { echo "vendor-ffmpeg-headers: $series lacks $header" >&2; return 1; }
    done
    # The major the headers declare must be the folder's name.
    local major
    major=$(cat "$dest"/include/libavformat/version*.h |
        sed -nE 's/^#define LIBAVFORMAT_VERSION_MAJOR +([0-9]+).*/\1/p' | head -n1)
    [ "$major" = "$series" ] || { echo "vendor-ffmpeg-headers: $series declares libavformat $major" >&2; return 1; }
    # The tree serves the i686 and x86_64 builds of Linux and Windows alike: its only
    # configured header must hold nothing but x86's two constants.
    if grep -E '^#define ' "$dest/include/libavutil/avconfig.h" | grep -vE 'AVUTIL_AVCONFIG_H|AV_HAVE_BIGENDIAN 0$|AV_HAVE_FAST_UNALIGNED 1$' >&2; then
        echo "vendor-ffmpeg-headers: $series: unexpected avconfig.h" >&2
        return 1
    fi
    printf '%s\n%s\n' "$version" "$origin" >"$dest/VERSION"
}

read -r -a series_all <<<"$(awk 'NF { printf "%s ", $1 }' <<<"$pins")"
[ $# -gt 0 ] || set -- "${series_all[@]}"
for series in "$@"; do
    case $series in -h|--help) usage ;; esac
    [ -n "$(pin "$series")" ] || { echo "vendor-ffmpeg-headers: no series $series (have: ${series_all[*]})" >&2; exit 2; }
done

"$root/scripts/install-deps.sh" dpkg-dev make gcc >&2
suite_apt_options
suite_apt_update
mkdir -p "$out_root"
for series in "$@"; do vendor "$series"; done
# FFmpeg's licence, from its source (the same text as Debian's common LGPL-2.1).
if [ -f "$work_root/62/COPYING.LGPLv2.1" ]; then
    cp "$work_root/62/COPYING.LGPLv2.1" "$out_root/COPYING.LGPLv2.1"
elif [ ! -f "$out_root/COPYING.LGPLv2.1" ]; then
    cp /usr/share/common-licenses/LGPL-2.1 "$out_root/COPYING.LGPLv2.1"
fi
du -sh "$out_root" >&2
