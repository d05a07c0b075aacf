#!/usr/bin/env bash
# Cross-builds a Windows DLL and its Wine tests and runs them beside one FFmpeg
# DLL set; one script for both builds, from one source:
#   scripts/windows/test.sh i686 [7.1|5.1]     the 32-bit DLL, preset win32, in build-win32/
#                                              (5.1: build-win32-5.1/; or $WIN32_BUILD_DIR)
#   scripts/windows/test.sh x86_64 [7.1|5.1]   the 64-bit DLL, preset win64, in build-win64/
#                                              (or $WIN64_BUILD_DIR), under Debian's 64-bit Wine
# The set defaults to 7.1, the one the DLLs ship with. Installs what is missing;
# the FFmpeg DLLs come from scripts/windows/build-ffmpeg.sh, built once per
# architecture and series and cached. The Linux build (scripts/build.sh, in
# $BUILD_DIR or build/) gives the answers the DLL must match file for file.
set -euo pipefail
cd "$(dirname "$0")/../.."
usage() { echo "usage: $0 i686|x86_64 [7.1|5.1]" >&2; exit 2; }
case ${1:-} in
    i686) bits=32 ;;
    x86_64) bits=64 ;;
    *) usage ;;
esac
arch=$1
release=${2:-7.1}
# The Linux library answers alike with the same series: Debian 13's 7.1 in a chroot.
case $release in
    7.1) series=61 default_dir=build-win$bits linux_runner="$PWD/scripts/series/run-in-chroot.sh;trixie;$PWD" ;;
    5.1) series=59 default_dir=build-win$bits-5.1 linux_runner= ;;
    *) usage ;;
esac
build_dir_variable=WIN${bits}_BUILD_DIR
build_dir=${!build_dir_variable:-$default_dir}

# The C++ compiler of the win32 threading variant (no winpthread DLL).
mingw_package=${arch//_/-}
scripts/install-deps.sh g++-mingw-w64-$mingw_package-win32 binutils-mingw-w64-$mingw_package
# Wine first: the toolchain file looks for it when CMake configures.
scripts/windows/setup-wine.sh
ffmpeg_prefix=$(scripts/windows/build-ffmpeg.sh "$arch" "$release" | tail -n1)
[ "$release" != 7.1 ] || scripts/series/chroot.sh trixie >/dev/null
linux_build=${BUILD_DIR:-build}
BUILD_DIR=$linux_build scripts/build.sh >/dev/null

cmake --preset "win$bits" -B "$build_dir" \
    -DFFMPEG_DLL_DIR="$ffmpeg_prefix/bin" -DMEDIAMETA_WINDOWS_SERIES=$series -DMEDIAMETA_LINUX_RUNNER="$linux_runner" \
    -DMEDIAMETA_LINUX_LIBRARY="$(cd "$linux_build" && pwd)/libmediameta.so"
cmake --build "$build_dir" -j"$(nproc)"
scripts/windows/setup-wine.sh "$build_dir/wine" "win$bits"
status=0
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j"$(nproc)" || status=$?
# ctest shows only failures' output: repeat each host's count.
awk '/^[0-9]+\/[0-9]+ Testing: / { test = $3 }
     /^[0-9]+ passed, [0-9]+ failed$/ || /^[0-9]+ files answer alike/ { print test " (FFmpeg '"$release"'): " $0 }' \
    "$build_dir/Testing/Temporary/LastTest.log"
exit $status
