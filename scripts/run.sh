#!/usr/bin/env bash
# Installs what is missing, builds, and shows what the library sees of the bundled sample.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
"${BUILD_DIR:-build}/mediameta-sample" "${1:-build/fixtures/tagged.mkv}"
