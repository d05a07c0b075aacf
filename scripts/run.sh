#!/usr/bin/env bash
# Installs what the library and the command need, builds them and the command's
# plug-ins (no tests, no web player: scripts/test.sh builds and runs everything),
# shows what the library sees of the bundled sample (or of FILE), and writes its
# thumbnail (a representative pick, 320 pixels on its longer side) and a 3x2
# contact sheet into build/. With --previews DIR among the arguments, the web
# player is fetched with npm too, and the run writes the seek-bar previews and
# their page instead (the command's options, which --previews excludes, decide).
# Usage: scripts/run.sh [OPTION...] [FILE]
set -euo pipefail
cd "$(dirname "$0")/.."
player=OFF install=(--command)
for argument in "$@"; do
    [ "$argument" != --previews ] || { player=ON; install+=(--player); }
done
scripts/install-deps.sh "${install[@]}"
build_dir=${BUILD_DIR:-build}
# A tree scripts/build.sh configured keeps its tests; only the command is built here.
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake --preset command -B "$build_dir" -D MEDIAMETA_PLAYER=$player
elif [ $player = ON ]; then
    cmake -B "$build_dir" -D MEDIAMETA_PLAYER=ON
fi
cmake --build "$build_dir" -j"$(nproc)" --target mediameta_cli
[ $player = OFF ] || exec "$build_dir/mediameta" "$@"
thumbnail="$build_dir/sample-thumbnail.png"
sheet="$build_dir/sample-sheet.png"
"$build_dir/mediameta" --thumbnail "$thumbnail" --sheet 3x2 "$sheet" --size 320 "$@"
echo "Thumbnail written to $(realpath "$thumbnail"), contact sheet to $(realpath "$sheet")" >&2
