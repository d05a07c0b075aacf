#!/usr/bin/env bash
# Installs what is missing, builds, shows what the library sees of the bundled
# sample (or of FILE), and writes its thumbnail (a representative pick, 320
# pixels on its longer side) and a 3x2 contact sheet into build/.
# Usage: scripts/run.sh [FILE]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
build_dir=${BUILD_DIR:-build}
thumbnail="$build_dir/sample-thumbnail.png"
sheet="$build_dir/sample-sheet.png"
"$build_dir/mediameta" --thumbnail "$thumbnail" --sheet 3x2 "$sheet" --size 320 "$@"
echo "Thumbnail written to $(realpath "$thumbnail"), contact sheet to $(realpath "$sheet")" >&2
