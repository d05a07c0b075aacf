#!/usr/bin/env bash
# Cross-builds one FFmpeg series from Debian's source package as five Windows
# DLLs that import only Windows' own DLLs, with Debian's dav1d linked statically
# into avcodec for AV1, and caches them by architecture and both Debian versions
# outside the checkout. The sources come through the private apt configuration
# of scripts/lib/debian-suite.sh; the machine's own apt sources are left alone.
# Usage: scripts/windows/build-ffmpeg.sh [i686|x86_64 [7.1|5.1]]   (default i686 7.1)
# MEDIAMETA_EXPECTED_DLLS="a-1.dll b-2.dll ..." replaces the DLL names the build
# must yield (by default the library's own list for the series, from cmake/).
# Last line of output: the install prefix (bin/ include/ lib/ share/licenses/,
# BUILD-INFO.txt with the Debian versions and FFmpeg's configure line).
# Packages come through scripts/install-deps.sh; apt-get here only fetches sources.
set -euo pipefail
scripts=$(cd "$(dirname "$0")/.." && pwd)

# The series: libavformat's major (the library's name for the series), the
# Debian suite, and the exact ffmpeg and dav1d source versions (with epoch).
series_table=(
    "7.1 61 trixie   7:7.1.5-0+deb13u1 1.5.1-1"
    "5.1 59 bookworm 7:5.1.9-0+deb12u1 1.0.0-2+deb12u1"
)

usage() { echo "usage: $0 [i686|x86_64 [7.1|5.1]]" >&2; exit 2; }
[ $# -le 2 ] || usage
arch=${1:-i686}
series=${2:-7.1}
case $arch in
    i686) ffmpeg_arch=x86 ;;
    x86_64) ffmpeg_arch=x86_64 ;;
    *) usage ;;
esac
row=
for r in "${series_table[@]}"; do
    [ "${r%% *}" != "$series" ] || row=$r
done
[ -n "$row" ] || usage
read -r _ avformat_major suite ffmpeg_package dav1d_package <<<"$row"
host=$arch-w64-mingw32
# Without epoch, as in the source file names.
version=${ffmpeg_package#*:}
dav1d_version=${dav1d_package#*:}

log() { echo "windows/build-ffmpeg: $*" >&2; }

cache=${MEDIAMETA_CACHE:-$HOME/.cache/mediameta}
prefix=$cache/ffmpeg-$host-$version-dav1d-$dav1d_version
stamp=$prefix/.complete
if [ -f "$stamp" ]; then
    log "cached"
    echo "$prefix"
    exit 0
fi

log "building FFmpeg $version with dav1d $dav1d_version ($suite) for $host"
mingw_package=${arch//_/-}
"$scripts/install-deps.sh" "gcc-mingw-w64-$mingw_package-win32" "binutils-mingw-w64-$mingw_package" \
    "mingw-w64-$mingw_package-dev" libz-mingw-w64-dev nasm meson ninja-build pkgconf make cmake \
    dpkg-dev xz-utils >/dev/null

# The five DLL names the library binds for this series.
if [ -n "${MEDIAMETA_EXPECTED_DLLS:-}" ]; then
    expected=$(printf '%s\n' $MEDIAMETA_EXPECTED_DLLS | sort)
else
    expected=$(cmake -D MEDIAMETA_PRINT=windows -D MEDIAMETA_SERIES="$avformat_major" \
        -P "$scripts/../cmake/MediaLibraries.cmake" | sort) || expected=
fi
[ "$(echo "$expected" | grep -c '\.dll$')" -eq 5 ] \
    || { log "no five DLL names for series $series (libavformat $avformat_major):" $expected; exit 1; }

source "$scripts/lib/debian-suite.sh"
suite_apt_options
suite_apt_update
# Fails, naming what the suite serves now, when a pinned version is gone.
check_served() {
    local package=$1 pinned=$2 served
    suite_apt_cache showsrc --only-source "$package" 2>/dev/null | sed -n 's/^Version: //p' \
        | grep -qxF -- "$pinned" && return 0
    served=$(suite_apt_get source --print-uris -qq "$package/$suite" 2>/dev/null \
        | sed -nE "s/^'[^']*' ${package}_([^ ]+)\.dsc .*/\1/p" | head -n1)
    log "$package $pinned is no longer served ($suite has ${served:-none});" \
        "update series_table in $0"
    return 1
}
check_served ffmpeg "$ffmpeg_package" && check_served dav1d "$dav1d_package" || exit 1

work=$cache/work-ffmpeg-$host-$version
rm -rf "$work" "$prefix"
mkdir -p "$work"
(cd "$work" && suite_apt_get source -qq "ffmpeg=$ffmpeg_package" "dav1d=$dav1d_package" >/dev/null) \
    || { log "apt-get source failed for ffmpeg=$ffmpeg_package dav1d=$dav1d_package"; exit 1; }
# dpkg-source unpacks into PACKAGE-UPSTREAMVERSION.
src=$work/ffmpeg-${version%-*}
dav1d_src=$work/dav1d-${dav1d_version%-*}
[ -x "$src/configure" ] && [ -f "$dav1d_src/meson.build" ] || { log "apt-get source unpacked nothing"; exit 1; }

start=$(date +%s)
# dav1d as a static library for avcodec to take in whole; on Windows it runs
# its own Win32 threads, so it adds no import.
printf '%s\n' "[binaries]" "c = '$host-gcc-win32'" "ar = '$host-ar'" "strip = '$host-strip'" \
    "windres = '$host-windres'" "nasm = 'nasm'" "[host_machine]" "system = 'windows'" \
    "cpu_family = '$ffmpeg_arch'" "cpu = '$arch'" "endian = 'little'" >"$work/mingw.cross"
dav1d_prefix=$work/dav1d
meson setup "$work/dav1d-build" "$dav1d_src" --cross-file "$work/mingw.cross" \
    --prefix="$dav1d_prefix" --libdir=lib --buildtype=release --default-library=static \
    -Denable_tools=false -Denable_tests=false -Denable_examples=false \
    >"$work/dav1d.log" 2>&1 || { tail -n 30 "$work/dav1d.log" >&2; exit 1; }
ninja -C "$work/dav1d-build" -j"$(nproc)" install >>"$work/dav1d.log" 2>&1 \
    || { tail -n 30 "$work/dav1d.log" >&2; exit 1; }
dav1d_end=$(date +%s)

# The sysroot holds both libz.dll.a and libz.a, and ld prefers the import
# library; a directory with only the archive, searched first, forces static.
mkdir -p "$work/zlib-static"
ln -sf "/usr/$host/lib/libz.a" "$work/zlib-static/libz.a"

mkdir -p "$work/build"
cd "$work/build"
# win32 threading variant: no winpthread DLL, and FFmpeg uses its own w32threads.
# pkg-config sees dav1d's .pc alone, never the Linux host's.
PKG_CONFIG_LIBDIR=$dav1d_prefix/lib/pkgconfig PKG_CONFIG_PATH='' \
"$src/configure" \
    --prefix="$prefix" \
    --enable-cross-compile --target-os=mingw32 --arch="$ffmpeg_arch" \
    --cross-prefix="$host-" --cc="$host-gcc-win32" \
    --pkg-config=pkg-config --pkg-config-flags=--static \
    --enable-shared --disable-static \
    --disable-programs --disable-doc \
    --disable-avdevice --disable-avfilter --disable-postproc \
    --disable-encoders --disable-muxers --disable-filters --disable-devices \
    --disable-network --disable-protocols --enable-protocol=file \
    --disable-autodetect --enable-zlib --enable-libdav1d \
    --disable-pthreads --enable-w32threads \
    --extra-cflags="-I/usr/$host/include" \
    --extra-ldflags="-L$work/zlib-static -static-libgcc" \
    >"$work/configure.log" 2>&1 || { tail -n 30 "$work/configure.log" >&2; exit 1; }
sed -n '/^External libraries:/,/^$/p' "$work/configure.log" | grep -qw libdav1d \
    || { log "configure left libdav1d out"; exit 1; }
make -j"$(nproc)" >"$work/make.log" 2>&1 || { tail -n 40 "$work/make.log" >&2; exit 1; }
make install >"$work/install.log" 2>&1 || { tail -n 20 "$work/install.log" >&2; exit 1; }
end=$(date +%s)

# Exactly the five DLLs, each importing only system DLLs and its FFmpeg siblings.
actual=$(cd "$prefix/bin" && ls -- *.dll | sort)
[ "$actual" = "$expected" ] || { log "unexpected DLL set:" $actual "(expected:" $expected")"; exit 1; }
siblings=$(echo $expected | sed 's/\.dll//g; s/ /|/g')
for dll in "$prefix"/bin/*.dll; do
    bad=$("$host-objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p' \
        | grep -viE '^(kernel32|msvcrt|user32|advapi32|ole32|bcrypt|shell32|ws2_32|psapi|'\
"(api-ms-win-[a-z0-9-]+)|$siblings)\\.dll$" || true)
    [ -z "$bad" ] || { log "$(basename "$dll") imports $bad"; exit 1; }
done

# What a Windows zip ships beside the DLLs: the licences of all that is linked
# in (zlib statically too) and how the DLLs were made.
licenses=$prefix/share/licenses
mkdir -p "$licenses/ffmpeg" "$licenses/dav1d" "$licenses/zlib"
cp "$src/COPYING.LGPLv2.1" "$src/LICENSE.md" "$licenses/ffmpeg/"
cp "$dav1d_src/COPYING" "$licenses/dav1d/"
cp /usr/share/doc/libz-mingw-w64-dev/copyright "$licenses/zlib/"
configuration=$(sed -n 's/^FFMPEG_CONFIGURATION=//p' "$work/build/ffbuild/config.mak")
[ -n "$configuration" ] || { log "no FFMPEG_CONFIGURATION in ffbuild/config.mak"; exit 1; }
{
    echo "FFmpeg $series: Debian source package ffmpeg $ffmpeg_package ($suite)"
    echo "dav1d: Debian source package dav1d $dav1d_package ($suite), linked statically into avcodec"
    echo "zlib: Debian package libz-mingw-w64-dev $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev), linked statically"
    echo "Compiler: $("$host-gcc-win32" --version | head -n1)"
    echo "Host: $host"
    echo "FFmpeg configure line: $configuration"
} >"$prefix/BUILD-INFO.txt"

cp "$work/configure.log" "$prefix/configure.log"
rm -rf "$work"
echo "$version with dav1d $dav1d_version for $host built in $((end - start)) s" \
    "(dav1d $((dav1d_end - start)) s) on $(nproc) cores" >"$stamp"
log "$(cat "$stamp")"
echo "$prefix"
