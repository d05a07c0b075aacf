#!/usr/bin/env bash
# Cross-builds Debian's FFmpeg 5.1 as five i686 Windows DLLs that import only
# Windows' own DLLs, and caches them by Debian version outside the checkout.
# Last line of output: the install prefix (bin/ include/ lib/).
set -euo pipefail

cache=${MEDIAMETA_CACHE:-$HOME/.cache/mediameta}
host=i686-w64-mingw32
SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
# As root apt drops to _apt for downloads, which cannot write into $HOME.
apt_src_opts=(); [ "$(id -u)" -ne 0 ] || apt_src_opts=(-o APT::Sandbox::User=root)

log() { echo "build-ffmpeg-win32: $*" >&2; }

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

# Prints the Debian version (without epoch) that `apt-get source ffmpeg` fetches.
source_version() {
    apt-get source "${apt_src_opts[@]}" --print-uris -qq ffmpeg 2>/dev/null \
        | sed -nE "s/^'[^']*' ffmpeg_([^ ]+)\.dsc .*/\1/p" | head -n1
}

if ensure_deb_src; then
    $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
fi
version=$(source_version)
if [ -z "$version" ]; then
    $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
    version=$(source_version)
fi
[ -n "$version" ] || { log "apt has no source package for ffmpeg"; exit 1; }

prefix=$cache/ffmpeg-win32-$version
stamp=$prefix/.complete
if [ -f "$stamp" ]; then
    log "cached"
    echo "$prefix"
    exit 0
fi

log "building FFmpeg $version for $host"
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
    gcc-mingw-w64-i686-win32 binutils-mingw-w64-i686 mingw-w64-i686-dev \
    libz-mingw-w64-dev nasm make dpkg-dev xz-utils >/dev/null

work=$cache/work-ffmpeg-$version
rm -rf "$work" "$prefix"
mkdir -p "$work"
(cd "$work" && apt-get source "${apt_src_opts[@]}" -qq ffmpeg >/dev/null)
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'ffmpeg-*' | head -n1)
[ -n "$src" ] || { log "apt-get source unpacked nothing"; exit 1; }

# The sysroot holds both libz.dll.a and libz.a, and ld prefers the import
# library; a directory with only the archive, searched first, forces static.
mkdir -p "$work/zlib-static"
ln -sf /usr/$host/lib/libz.a "$work/zlib-static/libz.a"

start=$(date +%s)
mkdir -p "$work/build"
cd "$work/build"
# win32 threading variant: no winpthread DLL, and FFmpeg uses its own w32threads.
"$src/configure" \
    --prefix="$prefix" \
    --enable-cross-compile --target-os=mingw32 --arch=x86 \
    --cross-prefix=$host- --cc=$host-gcc-win32 \
    --pkg-config=false \
    --enable-shared --disable-static \
    --disable-programs --disable-doc \
    --disable-avdevice --disable-avfilter --disable-postproc \
    --disable-encoders --disable-muxers --disable-filters --disable-devices \
    --disable-network --disable-protocols --enable-protocol=file \
    --disable-autodetect --enable-zlib \
    --disable-pthreads --enable-w32threads \
    --extra-cflags="-I/usr/$host/include" \
    --extra-ldflags="-L$work/zlib-static -static-libgcc" \
    >"$work/configure.log" 2>&1 || { tail -n 30 "$work/configure.log" >&2; exit 1; }
make -j"$(nproc)" >"$work/make.log" 2>&1 || { tail -n 40 "$work/make.log" >&2; exit 1; }
make install >"$work/install.log" 2>&1 || { tail -n 20 "$work/install.log" >&2; exit 1; }
end=$(date +%s)

# Every DLL may import only system DLLs and its FFmpeg siblings.
expected="avcodec-59.dll avformat-59.dll avutil-57.dll swresample-4.dll swscale-6.dll"
actual=$(cd "$prefix/bin" && ls *.dll | sort | tr '\n' ' ' | sed 's/ $//')
[ "$actual" = "$expected" ] || { log "unexpected DLL set: $actual"; exit 1; }
for dll in "$prefix"/bin/*.dll; do
    bad=$($host-objdump -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p' \
        | grep -viE '^(kernel32|msvcrt|user32|advapi32|ole32|bcrypt|shell32|ws2_32|psapi|'\
'(api-ms-win-[a-z0-9-]+)|avcodec-59|avformat-59|avutil-57|swresample-4|swscale-6)\.dll$' || true)
    [ -z "$bad" ] || { log "$(basename "$dll") imports $bad"; exit 1; }
done

cp "$work/configure.log" "$prefix/configure.log"
rm -rf "$work"
echo "$version built in $((end - start)) s on $(nproc) cores" >"$stamp"
log "$(cat "$stamp")"
echo "$prefix"
