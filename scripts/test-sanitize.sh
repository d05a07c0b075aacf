#!/usr/bin/env bash
# Builds the library, the command and every test with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-sanitize/ and runs the whole suite there.
# Any report fails its test. The test media are shared with build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset sanitize -DMEDIAMETA_FIXTURES="$PWD/build/fixtures" >/dev/null
cmake --build --preset sanitize -j"$(nproc)"
ctest --preset sanitize -j"$(nproc)"
