#!/usr/bin/env bash
# Cross-builds Debian's FFmpeg 5.1 as five Windows DLLs that import only
# Windows' own DLLs, with Debian's dav1d linked statically into avcodec for AV1,
# and caches them by architecture and both Debian versions outside the checkout.
# Usage: scripts/windows/build-ffmpeg.sh [i686|x86_64]   (default i686)
# Last line of output: the install prefix (bin/ include/ lib/).
# Packages come through scripts/install-deps.sh; apt-get here only fetches sources.
set -euo pipefail
scripts=$(cd "$(dirname "$0")/.." && pwd)

cache=${MEDIAMETA_CACHE:-$HOME/.cache/mediameta}
arch=${1:-i686}
case $arch in
    i686) ffmpeg_arch=x86 ;;
    x86_64) ffmpeg_arch=x86_64 ;;
    *) echo "usage: $0 [i686|x86_64]" >&2; exit 2 ;;
esac
host=$arch-w64-mingw32
# The five DLL names, from the library's own list of what it binds.
ffmpeg_dlls=$(cmake -D MEDIAMETA_PRINT=windows -P "$scripts/../cmake/MediaLibraries.cmake" | sort)
SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
# As root apt drops to _apt for downloads, which cannot write into $HOME.
apt_src_opts=(); [ "$(id -u)" -ne 0 ] || apt_src_opts=(-o APT::Sandbox::User=root)

log() { echo "windows/build-ffmpeg: $*" >&2; }

# apt-get source needs a deb-src entry; mirror every enabled deb entry.
ensure_deb_src() {
    local lists=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list)
    local deb822=(/etc/apt/sources.list.d/*.sources)
    if grep -qs -E '^[[:space:]]*(Types:.*deb-src|deb-src[[:space:]])' \
        "${lists[@]}" "${deb822[@]}"; then
        return 1
    fi
    local f out
    for f in "${deb822[@]}"; do
        [ -e "$f" ] || continue
        out=/etc/apt/sources.list.d/mediameta-src-$(basename "$f")
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /(^|\n)Enabled:[[:space:]]*no/ { next }
             /(^|\n)Types:[^\n]*deb([[:space:]]|$)/ {
                 sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' \
            "$f" | $SUDO tee "$out" >/dev/null
        [ -s "$out" ] || $SUDO rm -f "$out"
    done
    for f in "${lists[@]}"; do
        [ -e "$f" ] || continue
        out=/etc/apt/sources.list.d/mediameta-src-$(basename "$f" .list).list
        sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$f" | $SUDO tee "$out" >/dev/null
        [ -s "$out" ] || $SUDO rm -f "$out"
    done
    log "added deb-src entries"
    return 0
}

# Prints the Debian version (without epoch) that `apt-get source PACKAGE` fetches.
source_version() {
    apt-get source "${apt_src_opts[@]}" --print-uris -qq "$1" 2>/dev/null \
        | sed -nE "s/^'[^']*' $1_([^ ]+)\.dsc .*/\1/p" | head -n1
}

if ensure_deb_src; then
    "$scripts/install-deps.sh" --update >/dev/null
fi
version=$(source_version ffmpeg)
if [ -z "$version" ]; then
    "$scripts/install-deps.sh" --update >/dev/null
    version=$(source_version ffmpeg)
fi
dav1d_version=$(source_version dav1d)
[ -n "$version" ] && [ -n "$dav1d_version" ] || { log "apt has no source package for ffmpeg or dav1d"; exit 1; }

prefix=$cache/ffmpeg-$host-$version-dav1d-$dav1d_version
stamp=$prefix/.complete
if [ -f "$stamp" ]; then
    log "cached"
    echo "$prefix"
    exit 0
fi

log "building FFmpeg $version with dav1d $dav1d_version for $host"
mingw_package=${arch//_/-}
"$scripts/install-deps.sh" gcc-mingw-w64-$mingw_package-win32 binutils-mingw-w64-$mingw_package \
    mingw-w64-$mingw_package-dev libz-mingw-w64-dev nasm meson ninja-build pkgconf make dpkg-dev xz-utils >/dev/null

work=$cache/work-ffmpeg-$host-$version
rm -rf "$work" "$prefix"
mkdir -p "$work"
(cd "$work" && apt-get source "${apt_src_opts[@]}" -qq ffmpeg dav1d >/dev/null)
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'ffmpeg-*' | head -n1)
dav1d_src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'dav1d-*' | head -n1)
[ -n "$src" ] && [ -n "$dav1d_src" ] || { log "apt-get source unpacked nothing"; exit 1; }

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
ln -sf /usr/$host/lib/libz.a "$work/zlib-static/libz.a"

mkdir -p "$work/build"
cd "$work/build"
# win32 threading variant: no winpthread DLL, and FFmpeg uses its own w32threads.
# pkg-config sees dav1d's .pc alone, never the Linux host's.
PKG_CONFIG_LIBDIR=$dav1d_prefix/lib/pkgconfig PKG_CONFIG_PATH='' \
"$src/configure" \
    --prefix="$prefix" \
    --enable-cross-compile --target-os=mingw32 --arch=$ffmpeg_arch \
    --cross-prefix=$host- --cc=$host-gcc-win32 \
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
actual=$(cd "$prefix/bin" && ls *.dll | sort)
[ "$actual" = "$ffmpeg_dlls" ] || { log "unexpected DLL set:" $actual; exit 1; }
siblings=$(echo $ffmpeg_dlls | sed 's/\.dll//g; s/ /|/g')
for dll in "$prefix"/bin/*.dll; do
    bad=$($host-objdump -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p' \
        | grep -viE '^(kernel32|msvcrt|user32|advapi32|ole32|bcrypt|shell32|ws2_32|psapi|'\
"(api-ms-win-[a-z0-9-]+)|$siblings)\\.dll$" || true)
    [ -z "$bad" ] || { log "$(basename "$dll") imports $bad"; exit 1; }
done

cp "$work/configure.log" "$prefix/configure.log"
rm -rf "$work"
echo "$version with dav1d $dav1d_version for $host built in $((end - start)) s" \
    "(dav1d $((dav1d_end - start)) s) on $(nproc) cores" >"$stamp"
log "$(cat "$stamp")"
echo "$prefix"
