#!/usr/bin/env bash
# Installs what is missing, checks the formatting (.clang-format), builds, and runs every test, the package test and both
# Windows DLLs' tests under Wine (with the FFmpeg 7.1 DLLs they ship with); the
# library's tests against every other FFmpeg series (scripts/test-series.sh); then
# the robustness checks: the whole suite under ASan + UBSan, the leak check over
# LEAK_ROUNDS rounds of every test file (default 100: a growing heap shows within
# tens of rounds, and a round takes about 3 s under the sanitizers), and a fuzz run
# of FUZZ_SECONDS (default 180), half against 5.1 and half against 7.1.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/check-format.sh
scripts/build.sh
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(nproc)"
# The Debian package; as root, also apt install, the desktop tests on it, apt remove.
scripts/test-package.sh
scripts/windows/test.sh i686
scripts/windows/test.sh x86_64
scripts/test-series.sh
scripts/test-sanitize.sh
scripts/test-sanitize.sh --leaks "${LEAK_ROUNDS:-100}"
fuzz_seconds=${FUZZ_SECONDS:-180}
scripts/fuzz.sh $((fuzz_seconds / 2)) 59
scripts/fuzz.sh $((fuzz_seconds - fuzz_seconds / 2)) 61
