#!/usr/bin/env bash
# Leak check: lives an extractor's whole life (create, open, every query and tag
# source, several thumbnails, reopen, delete) over every test file, ROUNDS times
# (default 300), in the sanitizer build. LeakSanitizer fails it on any lost
# block; the program itself fails when the heap in use grows between rounds.
# Usage: scripts/test-leaks.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-300}
scripts/install-deps.sh
cmake --preset sanitize -DMEDIAMETA_FIXTURES="$PWD/build/fixtures" >/dev/null
cmake --build --preset sanitize -j"$(nproc)" --target lifecycle fixtures >/dev/null
# Diagnostic lines go to standard output and FFmpeg's warnings about the broken
# test files to standard error: hundreds of thousands of them say nothing here,
# so only a failure shows what was printed, FFmpeg's lines left out.
log=build-sanitize/lifecycle.log
if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    build-sanitize/tests/lifecycle build/fixtures "$rounds" >/dev/null 2>"$log"; then
    grep -v -E '^\[[^]]+ @ 0x[0-9a-f]+\]|^Consider increasing' "$log" | tail -n 200 >&2
    echo "leak check: failed (all of its output: $log)" >&2
    exit 1
fi
echo "leak check: passed"
