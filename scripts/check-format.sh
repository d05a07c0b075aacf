#!/usr/bin/env bash
# Checks that every C and C++ file of ours follows .clang-format (FFmpeg's headers
# in third_party/ are FFmpeg's). With --fix, formats them in place instead.
# Usage: scripts/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh clang-format-14
# Regular files only: a link (python/mediameta/entry_point_list.h) is its target's.
files=()
while IFS= read -r -d '' file; do
    [ -f "$file" ] && [ ! -L "$file" ] && files+=("$file")
done < <(git ls-files -z -- '*.c' '*.cpp' '*.h' ':!third_party/**')
if [ "${1:-}" = --fix ]; then
    clang-format-14 -i "${files[@]}"
else
    clang-format-14 --dry-run --Werror "${files[@]}"
    echo "format: ${#files[@]} files follow .clang-format"
fi
