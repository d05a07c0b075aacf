#!/usr/bin/env bash
# Installs what is missing, builds, shows what the library sees of the bundled
# sample (or of FILE) and writes its thumbnail to build/sample-thumbnail.png.
# Usage: scripts/run.sh [FILE]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
build_dir=${BUILD_DIR:-build}
thumbnail="$build_dir/sample-thumbnail.png"
"$build_dir/mediameta" --thumbnail "$thumbnail" --at 50% "$@"
echo "Thumbnail written to $(realpath "$thumbnail")" >&2
