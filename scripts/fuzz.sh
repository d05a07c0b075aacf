#!/usr/bin/env bash
# Fuzzes the extractor with libFuzzer (clang-14, ASan + UBSan) for SECONDS
# (default 180), one worker per core, seeded with the test media and the inputs
# that once failed (tests/fuzz/regressions/), against one FFmpeg series:
# SERIES 59 (the machine's 5.1, default) in build-fuzz/, or 61 (Debian 13's 7.1,
# in its chroot: scripts/series/) in build-fuzz-61/. The corpus grows in
# BUILD/corpus/; a crashing input is kept in BUILD/crashes/ and fails the run,
# unless it crashes inside a library neither ours nor FFmpeg's (Debian 13's
# libjxl, say, on a damaged JPEG XL codestream): such an input is kept in
# BUILD/elsewhere/ and named, and the run goes on. An input that ran over the
# time limit is run again alone: one that then finishes in time was slow only
# beside a worker on every core, and is kept in BUILD/slow/ with its time alone;
# one that runs over alone too fails the run.
# Usage: scripts/fuzz.sh [SECONDS [SERIES]]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-180}
series=${2:-59}
runner=()
case $series in
    59) build=build-fuzz ;;
    61) build=build-fuzz-61
        scripts/series/chroot.sh trixie >/dev/null
        runner=(scripts/series/run-in-chroot.sh trixie "$PWD") ;;
    *) echo "usage: $0 [SECONDS [59|61]]" >&2; exit 2 ;;
esac
scripts/install-deps.sh clang-14 libfuzzer-14-dev libclang-rt-14-dev
cmake --preset fuzz -B "$build" -DMEDIAMETA_TEST_SERIES="$series" >/dev/null
cmake --build "$build" -j"$(nproc)"
scripts/make-fixtures.sh build/fixtures

corpus=$build/corpus
crashes=$build/crashes
log=$build/fuzz.log
mkdir -p "$corpus" "$crashes"

elsewhere=$build/elsewhere
slow=$build/slow
mkdir -p "$elsewhere" "$slow"
timeout=30
fuzzer=$PWD/$build/tests/fuzz/extractor_fuzzer
status=0
"${runner[@]}" "$fuzzer" -fork="$(nproc)" -ignore_crashes=1 -max_total_time="$seconds" -timeout="$timeout" \
    -max_len=1048576 -rss_limit_mb=4096 -artifact_prefix="$crashes/" "$corpus" build/fixtures tests/fuzz/regressions >"$log" 2>&1 ||
    status=$?
# Where a crash happened: the file of its innermost frame, from the sanitizer's report.
crash_module() {
    { "${runner[@]}" "$fuzzer" "$PWD/$1" 2>&1 || true; } | sed -nE 's/^ +#0 0x[0-9a-f]+ +\(([^+]+)\+0x.*/\1/p' | head -n1
}
for crash in "$crashes"/crash-*; do
    [ -e "$crash" ] || continue
    module=$(crash_module "$crash")
    case ${module##*/} in
        # Ours, FFmpeg's, or the C and C++ runtimes our code calls into: the run fails.
        "" | extractor_fuzzer | libav*.so* | libsw*.so* | libc.so* | libm.so* | libstdc++.so* | libgcc_s.so* | ld-linux*) ;;
        *) echo "fuzz: $(basename "$crash") crashes inside ${module##*/}, neither ours nor FFmpeg's; kept in $elsewhere" >&2
           mv "$crash" "$elsewhere/" ;;
    esac
done
for input in "$crashes"/timeout-*; do
    [ -e "$input" ] || continue
    started=$(date +%s%N)
    if "${runner[@]}" "$fuzzer" -timeout="$timeout" -rss_limit_mb=4096 "$PWD/$input" >/dev/null 2>&1; then
        alone=$((($(date +%s%N) - started) / 1000000))
        echo "fuzz: $(basename "$input") ran over ${timeout} s beside $(nproc) workers, but takes ${alone} ms alone; kept in $slow" >&2
        mv "$input" "$slow/"
    fi
done
# The fork mode's last status line: "#EXECUTIONS: cov: ... corp: N ... time: Ss ...".
last=$(grep -E '^#[0-9]+: cov:' "$log" | tail -1 || true)
executions=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
corpus_size=$(sed -E 's/.* corp: ([0-9]+).*/\1/' <<<"$last")
echo "fuzz (libavformat $series): ${executions:-0} executions in ${seconds} s, corpus ${corpus_size:-0} inputs"
if [ "$status" -ne 0 ] || [ -n "$(ls -A "$crashes")" ]; then
    tail -n 60 "$log"
    echo "fuzz: failed (exit $status); inputs in $crashes:" >&2
    ls -l "$crashes" >&2
    exit 1
fi
