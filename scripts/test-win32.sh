#!/usr/bin/env bash
# Cross-builds the 32-bit Windows DLL and its Wine tests into build-win32/ (or
# $WIN32_BUILD_DIR) and runs them. Installs what is missing; the FFmpeg DLLs
# come from scripts/build-ffmpeg-win32.sh, built once and cached.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${WIN32_BUILD_DIR:-build-win32}

# The C++ compiler of the win32 threading variant (no winpthread DLL).
scripts/install-deps.sh g++-mingw-w64-i686-win32 binutils-mingw-w64-i686
# Wine first: the toolchain file looks for it when CMake configures.
scripts/setup-wine.sh
ffmpeg_prefix=$(scripts/build-ffmpeg-win32.sh | tail -n1)

cmake --preset win32 -B "$build_dir" \
    -DFFMPEG_INCLUDE_DIR="$ffmpeg_prefix/include" -DFFMPEG_DLL_DIR="$ffmpeg_prefix/bin"
cmake --build "$build_dir" -j"$(nproc)"
scripts/setup-wine.sh "$build_dir/wine"
status=0
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j"$(nproc)" || status=$?
# ctest shows only failures' output: repeat each host's count.
awk '/^[0-9]+\/[0-9]+ Testing: / { test = $3 }
     /^[0-9]+ passed, [0-9]+ failed$/ { print test ": " $0 }' "$build_dir/Testing/Temporary/LastTest.log"
exit $status
