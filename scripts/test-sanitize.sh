#!/usr/bin/env bash
# The sanitizer build (preset sanitize, AddressSanitizer and UndefinedBehaviorSanitizer,
# in build-sanitize/; the test media are shared with build/), in one of two modes:
#   scripts/test-sanitize.sh                  builds the library, the command and every
#                                             test there and runs the whole suite; any
#                                             report fails its test.
#   scripts/test-sanitize.sh --leaks [ROUNDS] the leak check: lives an extractor's whole
#                                             life (create, open, every query and tag
#                                             source, several thumbnails, reopen, delete)
#                                             over every test file, ROUNDS times (default
#                                             300). LeakSanitizer fails it on any lost
#                                             block; the program itself fails when the
#                                             heap in use grows between rounds.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=suite
if [ "${1:-}" = --leaks ]; then
    mode=leaks
    rounds=${2:-300}
elif [ $# -gt 0 ]; then
    echo "usage: $0 [--leaks [ROUNDS]]" >&2
    exit 2
fi
scripts/install-deps.sh
cmake --preset sanitize -DMEDIAMETA_FIXTURES="$PWD/build/fixtures" >/dev/null

if [ $mode = suite ]; then
    cmake --build --preset sanitize -j"$(nproc)"
    exec ctest --preset sanitize -j"$(nproc)"
fi

cmake --build --preset sanitize -j"$(nproc)" --target lifecycle fixtures >/dev/null
# Diagnostic lines go to standard output and FFmpeg's warnings about the broken
# test files to standard error: hundreds of thousands of them say nothing here,
# so only a failure shows what was printed, FFmpeg's lines left out.
log=build-sanitize/lifecycle.log
if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    build-sanitize/tests/library/lifecycle build/fixtures "$rounds" >/dev/null 2>"$log"; then
    grep -v -E '^\[[^]]+ @ 0x[0-9a-f]+\]|^Consider increasing' "$log" | tail -n 200 >&2
    echo "leak check: failed (all of its output: $log)" >&2
    exit 1
fi
echo "leak check: passed"
