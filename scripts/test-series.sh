#!/usr/bin/env bash
# Runs the library's own tests, and the command's thumbnail, contact sheet and
# previews, against FFmpeg series other than the machine's own:
#   61 (7.1) and 63 (9.0): Debian's own packages, in chroots of trixie and forky
#   58 (4.3) and 62 (8.1): built from Debian's source, run from their prefix
# (scripts/series/: both cached). Each series gets a build tree,
# build-series-SERIES/, whose tests are built for it (MEDIAMETA_TEST_SERIES),
# and the command's pictures must equal those the machine's own 5.1 draws in
# build/ (scripts/build.sh). The tags the tests expect come from that series'
# own ffprobe.
# Usage: scripts/test-series.sh [SERIES...]   (default: 61 63 58 62)
set -euo pipefail
cd "$(dirname "$0")/.."
series_list=("$@")
[ ${#series_list[@]} -gt 0 ] || series_list=(61 63 58 62)
main_build=${BUILD_DIR:-build}
BUILD_DIR=$main_build scripts/build.sh >/dev/null
fixtures=$(realpath "$main_build/fixtures")

library_tests=(logger_test extractor_test thumbnail_test colour_test picture_test robustness_test binding/binding_test)
command_targets=(mediameta_cli mediameta_images mediameta_sheets)
# A few files of each kind the command draws from: H.264 in Matroska, a rotated
# MP4, interlaced H.264, HEVC, VP9, MPEG-2 in MPEG-TS, AV1.
picture_files=(tagged.mkv rotate90.mp4 colour-interlaced.mkv colour-pq.mkv clip.webm clip.ts av1.mp4)

# The environment of each series: a chroot's suite, or a prefix built from source.
environment() {
    case $1 in
        61) echo chroot trixie ;;
        63) echo chroot forky ;;
        58) echo prefix 4.3 ;;
        62) echo prefix 8.1 ;;
        *) echo "test-series: no environment for series $1" >&2; exit 2 ;;
    esac
}

# Runs a command with SERIES as the newest FFmpeg the loader finds. A prefix's
# series is put first on the search path; the machine's own newer series is
# masked by files of its names that no loader takes.
run_with() {
    local series=$1
    shift
    read -r kind name < <(environment "$series")
    if [ "$kind" = chroot ]; then
        scripts/series/run-in-chroot.sh "$name" "$PWD" "$@"
    else
        env PATH="$prefix/bin:$PATH" LD_LIBRARY_PATH="$mask:$prefix/lib" "$@"
    fi
}

status=0
summary=()
for series in "${series_list[@]}"; do
    read -r kind name < <(environment "$series")
    start=$(date +%s)
    prefix= mask=
    if [ "$kind" = chroot ]; then
        scripts/series/chroot.sh "$name" >/dev/null
    else
        prefix=$(scripts/series/build-ffmpeg.sh "$name" | tail -n1)
        mask=$(mktemp -d)
        while read -r newer _; do
            [ "$newer" -gt "$series" ] || continue
            for file in $(cmake -D MEDIAMETA_PRINT=linux -D MEDIAMETA_SERIES="$newer" -P cmake/MediaLibraries.cmake); do
                echo "not a library" >"$mask/$file"
            done
        done < <(cmake -D MEDIAMETA_PRINT=series -P cmake/MediaLibraries.cmake)
    fi
    tree=build-series-$series
    cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEDIAMETA_TEST_SERIES="$series" \
        -DMEDIAMETA_FIXTURES="$fixtures" >/dev/null
    targets=()
    for test in "${library_tests[@]}"; do targets+=("${test##*/}"); done
    cmake --build "$tree" -j"$(nproc)" --target "${targets[@]}" lifecycle "${command_targets[@]}" >/dev/null
    rm -rf "$tree/plyr" && cp -r "$main_build/plyr" "$tree/plyr"

    failed=0
    version=$(run_with "$series" "$tree/mediameta" --version | sed -n 2p)
    echo "== series $series: $version"
    [ "$version" != "${version%"(libavformat $series)"}" ] || { echo "  the command binds another series" >&2; failed=1; }
    for test in "${library_tests[@]}"; do
        log=$tree/$(basename "$test").log
        if run_with "$series" "$tree/tests/library/$test" --gtest_brief=1 >"$log" 2>&1; then
            echo "  $(basename "$test"): $(grep -o 'PASSED.*' "$log" | tail -n1)"
        else
            echo "  $(basename "$test"): FAILED" >&2
            grep -E '^\[  FAILED  \]|Failure' "$log" | head -n 20 >&2
            failed=1
        fi
    done
    # The HEVC files again and again: a decoder that hangs on one would show here.
    if ! run_with "$series" timeout 300 "$tree/tests/library/lifecycle" "$fixtures" 3 >"$tree/lifecycle.log" 2>&1; then
        echo "  lifecycle over every fixture: FAILED" >&2
        tail -n 5 "$tree/lifecycle.log" >&2
        failed=1
    fi

    # The command's pictures, those of the machine's own series. Thumbnails and
    # previews byte for byte; a contact sheet's header text is laid out by the
    # chroot's own Pango and fonts, so sheets are compared below it.
    pictures=$tree/pictures
    rm -rf "$pictures" && mkdir -p "$pictures/series" "$pictures/own"
    # A build from source may lack a decoder (4.3's has no AV1): what its own
    # ffprobe cannot decode a picture of is left out, and said.
    decodable=()
    for file in "${picture_files[@]}"; do
        if run_with "$series" ffprobe -v quiet -select_streams v:0 -read_intervals %+#1 -show_entries frame=width \
            -of csv=p=0 "$fixtures/$file" | grep -q '[0-9]'; then
            decodable+=("$file")
        else
            echo "  $file: this build of the series decodes no picture of it; left out"
        fi
    done
    for side in series own; do
        command=$main_build/mediameta runner=()
        [ $side = own ] || { command=$tree/mediameta; runner=(run_with "$series"); }
        for file in "${decodable[@]}"; do
            "${runner[@]}" "$command" --quiet -o "$pictures/$side/$file.png" -s 240 "$fixtures/$file" >/dev/null 2>&1 || true
            "${runner[@]}" "$command" --quiet -o "$pictures/$side/$file-2s.png" -t 2 -s 240 "$fixtures/$file" \
                >/dev/null 2>&1 || true
            "${runner[@]}" "$command" --quiet --sheet 3x2 "$pictures/$side/$file-sheet.png" --size 120 \
                "$fixtures/$file" >/dev/null 2>&1 || true
        done
        "${runner[@]}" "$command" --quiet --previews "$pictures/$side/previews" --every 2 "$fixtures/tagged.mkv" \
            >/dev/null 2>&1 || true
    done
    different=()
    compared=0
    for picture in $(cd "$pictures" && find own series -type f -printf '%P\n' | sort -u); do
        own=$pictures/own/$picture theirs=$pictures/series/$picture
        compared=$((compared + 1))
        if [ "$picture" != "${picture%-sheet.png}" ] && [ -s "$own" ] && [ -s "$theirs" ]; then
            /usr/bin/python3 - "$own" "$theirs" <<'PYTHON' || different+=("$picture")
import sys
from PIL import Image, ImageChops
own, theirs = (Image.open(path).convert("RGB") for path in sys.argv[1:])
below_header = (0, own.height * 3 // 10, own.width, own.height)
sys.exit(own.size != theirs.size or ImageChops.difference(own.crop(below_header), theirs.crop(below_header)).getbbox() is not None)
PYTHON
        else
            cmp -s "$own" "$theirs" || different+=("$picture")
        fi
    done
    if [ ${#different[@]} -eq 0 ]; then
        echo "  the command's $compared thumbnails, sheets and previews equal 5.1's"
    else
        echo "  pictures that differ from 5.1's (or are missing): ${different[*]}" >&2
        failed=1
    fi
    [ -z "$mask" ] || rm -rf "$mask"
    seconds=$(($(date +%s) - start))
    summary+=("$series $version: $([ $failed -eq 0 ] && echo passed || echo FAILED) in $seconds s")
    [ $failed -eq 0 ] || status=1
done
printf '%s\n' "${summary[@]}"
exit $status
