#!/usr/bin/env bash
# Builds the 32- and 64-bit DLLs in Release (no tests; build-package-win32/ and
# build-package-win64/) and writes OUT_DIR/mediameta-VERSION-windows.zip: x86/
# and x64/, each mediameta.dll beside FFmpeg 7.1's five DLLs (from
# scripts/windows/build-ffmpeg.sh, cached) with its .def and import libraries
# for MinGW (libmediameta.dll.a) and Visual C++ (mediameta.lib); include/;
# licenses/ with how the FFmpeg DLLs were built; README.txt.
# The same commit gives the same bytes: every time stamp, in the DLLs as in
# the zip, is the commit's (or $SOURCE_DATE_EPOCH).
# Usage: scripts/windows/package.sh [OUT_DIR]   (default build-package/)
# Last line of output: the zip's path.
set -euo pipefail
out_dir=$(realpath -m -- "${1:-$(dirname "$0")/../../build-package}")
cd "$(dirname "$0")/../.."
scripts/install-deps.sh g++-mingw-w64-i686-win32 binutils-mingw-w64-i686 \
    g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 lld python3
version=$(sed -n 's/^project(mediameta VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package.sh: no version in CMakeLists.txt" >&2; exit 1; }
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
cache=${MEDIAMETA_CACHE:-$HOME/.cache/mediameta}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/include" "$stage/licenses/mediameta"
cp include/mediameta.h "$stage/include/"
cp LICENSE "$stage/licenses/mediameta/"
# The MinGW-w64 C runtime is linked into mediameta.dll.
mkdir -p "$stage/licenses/mingw-w64" && cp /usr/share/doc/mingw-w64-common/copyright "$stage/licenses/mingw-w64/"
build_info=$stage/licenses/FFMPEG-BUILD.txt
cat >"$build_info" <<'EOF'
How the FFmpeg DLLs of x86/ and x64/ were built: cross-compiled with MinGW-w64
from Debian's source packages. In the configure lines PREFIX stands for the
folder the DLLs were installed in and CACHE for the build's own scratch folder.
EOF

for arch in i686 x86_64; do
    case $arch in
        i686) bits=32 folder=x86 machine=x86 ;;
        x86_64) bits=64 folder=x64 machine=x64 ;;
    esac
    build_dir=build-package-win$bits
    ffmpeg=$(scripts/windows/build-ffmpeg.sh "$arch" 7.1 | tail -n1)
    cmake --preset "win$bits" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DMEDIAMETA_BUILD_TESTS=OFF >&2
    # Linked anew each time, so that its time stamps are this commit's.
    rm -f "$build_dir/mediameta.dll"
    cmake --build "$build_dir" -j"${JOBS:-$(nproc)}" >&2

    dir=$stage/$folder
    mkdir -p "$dir"
    cp "$ffmpeg"/bin/*.dll "$build_dir/libmediameta.dll.a" "$dir/"
    # The symbol table and the static GCC runtime's DWARF data would double its size.
    "$arch-w64-mingw32-strip" -s -o "$dir/mediameta.dll" "$build_dir/mediameta.dll"
    if [ "$bits" = 32 ]; then
        cp src/api/mediameta.def "$dir/mediameta.def"
        # llvm-dlltool reads a .def as MinGW does and marks _GetThumbnail@24
        # "no prefix", so a program would import GetThumbnail@24, which the DLL
        # lacks. lld-link reads it as Visual C++'s lib does: the import is the
        # symbol's own name, _GetThumbnail@24.
        msvc_def=$build_dir/mediameta-msvc.def
        { echo "LIBRARY mediameta.dll"; echo "EXPORTS"
          sed -nE 's/^[[:space:]]*(_[A-Za-z]+@[0-9]+)[[:space:]]*=.*/    \1/p' src/api/mediameta.def; } >"$msvc_def"
    else
        msvc_def=$build_dir/mediameta-x64.def
        cp "$msvc_def" "$dir/mediameta.def"
    fi
    # Without input files lld-link writes the import library alone.
    lld-link /machine:"$machine" /def:"$msvc_def" /out:mediameta.dll /implib:"$dir/mediameta.lib" >&2

    # Both sets come from the same sources: one copy of their licences.
    for file in "$ffmpeg"/share/licenses/*/*; do
        target=$stage/licenses/${file#"$ffmpeg/share/licenses/"}
        mkdir -p "$(dirname "$target")"
        [ -f "$target" ] || cp "$file" "$target"
        cmp -s "$file" "$target" || { echo "package.sh: the two sets' $target differ" >&2; exit 1; }
    done
    info=$(cat "$ffmpeg/BUILD-INFO.txt")
    info=${info//"$ffmpeg"/PREFIX}
    printf '\n%s (%s-w64-mingw32)\n%s\n' "$folder" "$arch" "${info//"$cache"/CACHE}" >>"$build_info"
done

ffmpeg_dlls=$(cd "$ffmpeg/bin" && echo *.dll)
cat >"$stage/README.txt" <<EOF
mediameta $version for Windows
==============================

What a media file holds, and a still thumbnail of its video, through a C
interface (include/mediameta.h) over FFmpeg, which mediameta.dll loads when it
is loaded itself.

  x86\\        for 32-bit programs: mediameta.dll, the FFmpeg DLLs it binds,
              mediameta.def and the import libraries
  x64\\        the same for 64-bit programs
  include\\    mediameta.h, for both
  licenses\\   mediameta's licence (MIT); FFmpeg's (LGPL 2.1 or later), dav1d's
              and zlib's, which are built into the FFmpeg DLLs; and
              FFMPEG-BUILD.txt, the exact versions and configure lines

Which folder
  A 32-bit process loads x86\\mediameta.dll, a 64-bit one x64\\mediameta.dll
  (a DLL of the other bitness does not load). The 32-bit functions are
  __stdcall, exported under their decorated names, such as _GetThumbnail@24
  (for GetProcAddress); the 64-bit ones under their bare names (GetThumbnail).
  mediameta.h declares both right.

Where the DLLs go
  Put mediameta.dll and the five FFmpeg DLLs of the same folder
  ($ffmpeg_dlls)
  where the Windows loader finds them: beside the program's .exe, or in a folder
  on its DLL search path (PATH, say). mediameta.dll loads FFmpeg by bare file
  name, trying the FFmpeg series it knows newest first; this zip carries
  FFmpeg 7.1's set, with dav1d for AV1 inside avcodec. The folder of
  mediameta.dll is not searched as such. Without a complete FFmpeg set,
  mediameta.dll does not load: LoadLibrary gives NULL, and a program linked
  with it does not start. It imports only Windows' own DLLs.

Linking
  MinGW-w64 (gcc or clang):  link x86\\libmediameta.dll.a or x64\\libmediameta.dll.a
      i686-w64-mingw32-gcc host.c -Iinclude x86/libmediameta.dll.a -o host.exe
  Visual C++:  link x86\\mediameta.lib or x64\\mediameta.lib
      cl host.c /I include x86\\mediameta.lib
  Or load it with LoadLibraryA("mediameta.dll") and look each function up with
  GetProcAddress by its exported name (mediameta.def lists them).

Example: prints the video's size
    #include <stdio.h>
    #include "mediameta.h"

    int main(int argc, char** argv) {
        MetadataExtractor* file = CreateMetadataExtractor();
        int32_t width = 0, height = 0;
        if (argc > 1 && OpenMetadataExtractor(file, argv[1])) GetVideoSize(file, &width, &height);
        printf("%dx%d\\n", (int)width, (int)height);
        DeleteMetadataExtractor(file);
        return 0;
    }
EOF

# Members in name order, each dated at the commit, modes fixed.
mkdir -p "$out_dir"
zip=$out_dir/mediameta-$version-windows.zip
python3 - "$stage" "$zip" <<'EOF'
import os, sys, time, zipfile
stage, target = sys.argv[1:]
stamp = time.gmtime(max(int(os.environ["SOURCE_DATE_EPOCH"]), 315532800))[:6]
names = sorted(os.path.relpath(os.path.join(top, name), stage)
               for top, _, files in os.walk(stage) for name in files)
with zipfile.ZipFile(target + ".new", "w") as archive:
    for name in names:
        member = zipfile.ZipInfo(name, stamp)
        member.external_attr = 0o644 << 16
        with open(os.path.join(stage, name), "rb") as source:
            archive.writestr(member, source.read(), zipfile.ZIP_DEFLATED)
os.replace(target + ".new", target)
EOF
echo "$zip"
