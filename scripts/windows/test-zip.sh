#!/usr/bin/env bash
# Tests the zip of scripts/windows/package.sh as a Windows developer gets it,
# unzipped into a scratch folder; for each of x86/ and x64/, from that folder:
#  - every member is a DLL of the folder's bitness, an import library or text;
#  - the Wine hosts of tests/win32 (win32_host.exe, linked_host.exe; built in
#    build-zip-test-win32/ and -win64/), copied alone into the folder, run
#    there on the fixtures, so that what they load is the zip's mediameta.dll
#    and FFmpeg DLLs;
#  - tests/win32/zip_host.c, compiled against the zip's header and import
#    libraries (MinGW's gcc with libmediameta.dll.a, clang and lld with
#    mediameta.lib), and README.txt's example answer on tagged.mkv;
# and the two folders answer alike on every fixture.
# Usage: scripts/windows/test-zip.sh ZIP
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 ZIP" >&2; exit 2; }
zip=$(realpath -- "$1")
cd "$(dirname "$0")/../.."
scripts/install-deps.sh g++-mingw-w64-i686-win32 binutils-mingw-w64-i686 \
    g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 clang lld unzip file
scripts/windows/setup-wine.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unzipped=$scratch/zip
unzip -q "$zip" -d "$unzipped"
fixtures=$(realpath -m -- "${BUILD_DIR:-build}/fixtures")
scripts/make-fixtures.sh "$fixtures"
tags=$scratch/fixture-tags.txt
tests/win32/expected_tags.sh "$fixtures" "$tags"
files=("$fixtures"/*)
fail() { echo "test-zip: $*" >&2; exit 1; }

for path in README.txt include/mediameta.h licenses/ffmpeg/COPYING.LGPLv2.1 licenses/FFMPEG-BUILD.txt \
    licenses/mediameta/LICENSE {x86,x64}/{mediameta.dll,mediameta.def,libmediameta.dll.a,mediameta.lib}; do
    [ -f "$unzipped/$path" ] || fail "no $path in the zip"
done
[ "$(ls "$unzipped/x86")" = "$(ls "$unzipped/x64")" ] || fail "x86/ and x64/ hold other files"
# The folders' members are of their bitness; an import library's members too.
coff_formats() { "$1" -f "$2" 2>/dev/null | sed -n 's/.*file format //p' | sort -u | tr '\n' ' '; }
while IFS= read -r -d '' member; do
    name=${member#"$unzipped/"}
    kind=$(file -b -- "$member")
    case $name in
        x86/*) dll="PE32 executable (DLL)*Intel 80386*" coff=i386 objdump=i686-w64-mingw32-objdump ;;
        x64/*) dll="PE32+ executable (DLL)*x86-64*" coff=x86-64 objdump=x86_64-w64-mingw32-objdump ;;
        *) [[ $kind == *text* ]] || fail "not text: $name: $kind"; continue ;;
    esac
    # shellcheck disable=SC2053 # $dll is a pattern
    case $name in
        *.dll) [[ $kind == $dll ]] ;;
        *.a | *.lib) [[ $kind == *"ar archive"* && $(coff_formats "$objdump" "$member") =~ ^(pei?-$coff )+$ ]] ;;
        *) [[ $kind == *text* ]] ;;
    esac || fail "not a file for $(dirname "$name")/: $name: $kind"
done < <(find "$unzipped" -type f -print0)

# The expected answers on tagged.mkv: what Debian's ffprobe reads, and the box
# of a 320x180 picture in 160x120.
expected_tags=$(awk -F'\t' '$1 == "tagged.mkv" { n[$2]++ } END { printf "%d %d %d", n[0], n[1], n[2] }' "$tags")
expected="video 1 audio 1 320x180; format 1 matroska,webm; length 5 s; thumbnail 1: 160x90 at 0,15 in 160x120;"
expected+=" closed: format 0 video 1; tags $expected_tags"
sed -n '/^    #include <stdio.h>/,/^    }/s/^    //p' "$unzipped/README.txt" >"$scratch/example.c"

for arch in i686 x86_64; do
    case $arch in
        i686) bits=32 folder=x86 wine=/usr/lib/wine/wine ;;
        x86_64) bits=64 folder=x64 wine=/usr/lib/wine/wine64 ;;
    esac
    dir=$unzipped/$folder
    build_dir=build-zip-test-win$bits
    # Only the test hosts are built; configuring them takes an FFmpeg set, and the zip's serves.
    { cmake --preset "win$bits" -B "$build_dir" -DFFMPEG_DLL_DIR="$dir" -DMEDIAMETA_WINDOWS_SERIES=61 &&
      cmake --build "$build_dir" --target win32_host linked_host -j"${JOBS:-$(nproc)}"; } >"$scratch/build.log" 2>&1 ||
        { tail -n 30 "$scratch/build.log"; fail "$folder: the test hosts do not build"; }
    cp "$build_dir/tests/win32/win32_host.exe" "$build_dir/tests/win32/linked_host.exe" "$dir/"
    scripts/windows/setup-wine.sh "$build_dir/wine" "win$bits"
    prefix=$PWD/$build_dir/wine
    run() { (cd "$dir" && WINEPREFIX=$prefix WINEDEBUG=-all LC_ALL=C.UTF-8 "$wine" "$@" | tr -d '\r'); }

    run win32_host.exe "$fixtures" "$tags" >"$scratch/win32_host-$folder.log" 2>&1 ||
        { cat "$scratch/win32_host-$folder.log"; fail "$folder: win32_host failed"; }
    host_count=$(grep -E "^[0-9]+ passed, [0-9]+ failed$" "$scratch/win32_host-$folder.log" | tail -n1)
    run linked_host.exe "${files[@]}" 2>/dev/null >"$scratch/answers-$folder.txt" || fail "$folder: linked_host failed"
    grep -q '^tagged.mkv: video 1 audio 1 320x180 matroska,webm 5 s, container tags 5, stream tags 4 4, thumbnail 1 160x90 at 0,15 ' \
        "$scratch/answers-$folder.txt" || fail "$folder: linked_host on tagged.mkv: $(grep '^tagged.mkv' "$scratch/answers-$folder.txt")"

    gcc=$arch-w64-mingw32-gcc-win32
    "$gcc" -std=c99 -Wall -Wextra -Werror -I "$unzipped/include" tests/win32/zip_host.c "$dir/libmediameta.dll.a" \
        -o "$dir/zip_host_mingw.exe"
    # clang's MinGW driver links through lld, which reads the Visual C++ import library;
    # it needs to be shown Debian's GCC runtime folder (12-win32).
    clang --target="$arch-w64-mingw32" -fuse-ld=lld -L"$(dirname "$("$gcc" -print-libgcc-file-name)")" -Wall -Werror \
        -I "$unzipped/include" tests/win32/zip_host.c "$dir/mediameta.lib" -o "$dir/zip_host_lib.exe"
    "$gcc" -Wall -Wextra -Werror -I "$unzipped/include" "$scratch/example.c" "$dir/libmediameta.dll.a" -o "$dir/example.exe"
    for host in zip_host_mingw zip_host_lib; do
        run "$host.exe" "$fixtures/tagged.mkv" >"$scratch/$host.txt" 2>"$scratch/$host.err" ||
            { head -n 3 "$scratch/$host.err" "$scratch/$host.txt"; fail "$folder: $host failed"; }
        answer=$(awk '/^MetadataExtractor::GetLength\(\)/ { next }
                      / tag / { n[$1]++; next }
                      { line = line $0 "; " }
                      END { printf "%stags %d %d %d", line, n["container"], n["video"], n["audio"] }' "$scratch/$host.txt")
        [ "$answer" = "$expected" ] || fail "$folder: $host answers: $answer; expected: $expected"
    done
    example=$(run example.exe "$fixtures/tagged.mkv") || fail "$folder: README's example failed"
    [ "$example" = 320x180 ] || fail "$folder: README's example answers $example"
    echo "$folder: win32_host $host_count; linked_host on ${#files[@]} files; zip_host through libmediameta.dll.a" \
        "and through mediameta.lib, and README's example, on tagged.mkv: ${answer%%;*}, tags $expected_tags, as expected"
done
# 32-bit x86 FFmpeg decodes JPEG with its own IDCT, whose rounding is not the
# 64-bit one's: a JPEG's answers are compared whole but for their pictures' hashes.
without_jpeg_hashes() { sed -E '/^[^:]*\.jpe?g: /s/ hash [0-9a-f]+$//' "$1"; }
diff -u --label x86 --label x64 <(without_jpeg_hashes "$scratch/answers-x86.txt") \
    <(without_jpeg_hashes "$scratch/answers-x64.txt") || fail "the 32- and 64-bit DLLs answer differently"
thumbnails=$(grep -c ', thumbnail 1 ' "$scratch/answers-x86.txt")
jpeg=$(grep -c '^[^:]*\.jpe\?g: .*, thumbnail 1 ' "$scratch/answers-x86.txt" || true)
echo "x86 and x64 answer alike on ${#files[@]} files, $((thumbnails - jpeg)) thumbnails of the same bytes," \
    "$jpeg JPEG thumbnails but for their bytes"
