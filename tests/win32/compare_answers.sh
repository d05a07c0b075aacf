#!/usr/bin/env bash
# The DLL answers as the Linux library on every fixture: linked_host.c, built
# here against the Linux library, and the Windows build of it under Wine print
# one line per file, which must be the same (MEDIAMETA_DLL_BITS=32: see below).
# The Linux host runs with the FFmpeg series of the DLL set: through RUNNER
# (a command that runs the rest of its line with that series, such as
# scripts/series/run-in-chroot.sh trixie DIR) where the machine's own differs.
# Usage: compare_answers.sh LINUX_LIBRARY SOURCE_DIR WINE WINDOWS_HOST FIXTURES [RUNNER...]
set -euo pipefail
linux_library=$1
source_dir=$2
wine=$3
windows_host=$4
fixtures=$5
runner=("${@:6}")
# Beside the fixtures, where a runner's chroot sees it too.
work=$(mktemp -d "$(dirname "$fixtures")/compare-answers.XXXXXX")
trap 'rm -rf "$work"' EXIT

cc -std=c99 -I "$source_dir/include" "$source_dir/tests/win32/linked_host.c" "$linux_library" \
    -Wl,-rpath,"$(dirname "$linux_library")" -o "$work/linked_host"
cd "$fixtures"
files=(*)
"${runner[@]}" "$work/linked_host" "${files[@]/#/$PWD/}" >"$work/linux.txt" 2>/dev/null
"$wine" "$windows_host" "${files[@]}" 2>/dev/null | tr -d '\r' >"$work/windows.txt"
# 32-bit x86 FFmpeg decodes JPEG with its own IDCT, whose rounding is not the
# 64-bit one's: there a JPEG's answer is compared whole but for its picture's hash.
compared() {
    if [ "${MEDIAMETA_DLL_BITS:-64}" = 32 ]; then sed -E '/^[^:]*\.jpe?g: /s/ hash [0-9a-f]+$//' "$1"; else cat "$1"; fi
}
if ! diff -u --label linux --label windows <(compared "$work/linux.txt") <(compared "$work/windows.txt"); then
    exit 1
fi
thumbnails=$(grep -c ', thumbnail 1' "$work/linux.txt")
jpeg=$(compared "$work/linux.txt" | grep -c '^[^:]*\.jpe\?g: .*, thumbnail 1' || true)
if [ "${MEDIAMETA_DLL_BITS:-64}" = 32 ]; then
    echo "${#files[@]} files answer alike: $((thumbnails - jpeg)) thumbnails of the same bytes, $jpeg JPEG thumbnails but for their bytes"
else
    echo "${#files[@]} files answer alike: $thumbnails thumbnails of the same bytes"
fi
