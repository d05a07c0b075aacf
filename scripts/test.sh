#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test and the package test; then the robustness
# checks: the whole suite under ASan + UBSan, the leak check, and a fuzz run of
# FUZZ_SECONDS (default 180).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(nproc)"
# The Debian package; as root, also apt install, the desktop tests on it, apt remove.
scripts/test-package.sh
scripts/test-win32.sh
scripts/test-win64.sh
scripts/test-sanitize.sh
scripts/test-leaks.sh
scripts/fuzz.sh "${FUZZ_SECONDS:-180}"
