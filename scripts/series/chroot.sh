#!/usr/bin/env bash
# Makes a Debian chroot of SUITE with that suite's FFmpeg (its five runtime
# libraries and ffprobe, at the version pinned below) and the libraries the
# project's command and plug-ins need, so that host-built binaries can be run
# against that series (scripts/series/run-in-chroot.sh). Cached: a stamp holding
# mmdebstrap's options marks a complete chroot. Prints the chroot's path last.
# Usage: scripts/series/chroot.sh trixie|forky
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib/debian-suite.sh"

# SUITE    FFmpeg's version   its runtime libraries: swresample avcodec swscale avformat avutil
series='
trixie     7:7.1.5-0+deb13u1  libswresample5 libavcodec61 libswscale8  libavformat61 libavutil59
forky      7:9.0.2-4          libswresample7 libavcodec63 libswscale10 libavformat63 libavutil61
'
# What the command and its plug-ins load, and python3 with venv for the Python package's wheel.
runtime=(libstdc++6 libpng16-16t64 libjpeg62-turbo libwebp7 libwebpmux3 libpango-1.0-0 libpangocairo-1.0-0 libcairo2
    libglib2.0-0t64 libmd0 fontconfig fonts-dejavu-core python3 python3-venv)

suite=${1:-}
read -r _ version libraries < <(awk -v suite="$suite" '$1 == suite' <<<"$series") || true
if [ -z "$suite" ] || [ -z "${version:-}" ]; then
    echo "usage: $0 SUITE, SUITE one of: $(awk 'NF { printf "%s ", $1 }' <<<"$series")" >&2
    exit 2
fi
packages=()
for package in $libraries ffmpeg; do packages+=("$package=$version"); done
packages+=("${runtime[@]}")
# Essential packages and these alone: no apt inside, no documentation.
# The registry serves fixed copies of the suites, whose Release files may have expired
# (the machine's own apt configuration says the same); their signatures are still checked.
options=(--variant=essential --include="$(IFS=,; echo "${packages[*]}")"
    --aptopt='APT::Install-Recommends "false"' --aptopt='Acquire::Check-Valid-Until "false"'
    --aptopt='Acquire::Check-Date "false"')
for path in doc man locale info; do options+=(--dpkgopt="path-exclude=/usr/share/$path/*"); done

root=$suite_cache/chroot-$suite-${version#*:}
stamp=$root/.complete
cached_result_or_lock "$root" "${options[*]}"

"$here/../install-deps.sh" mmdebstrap >&2
rm -rf -- "$root" "$root.new"
# Made aside and moved in whole, so that no half-made chroot is ever taken for one.
mmdebstrap "${options[@]}" "$suite" "$root.new" "$(suite_mirror_line "$suite")" >&2
mv "$root.new" "$root"
echo "${options[*]}" >"$stamp"
echo "$root"
