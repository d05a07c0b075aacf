#!/usr/bin/env bash
# Benchmarks, never part of the tests. Builds Release into build-bench/ (or
# $BUILD_DIR) and makes the benchmark set (scripts/make-bench-media.sh), then:
#   scripts/bench.sh            the whole comparison: the in-process benchmark, the
#                               peers, the Python package, the pictures
#                               (bench/pictures.py), the animated pictures
#                               (bench/animated.py) and the cache prefill; writes the
#                               tables of this run into docs/benchmarks.md. Takes
#                               about ten minutes.
#   scripts/bench.sh --peers [ARG...]
#                               the peers alone, printed as a table: `mediameta
#                               --thumbnail` beside ffmpegthumbnailer and the ffmpeg
#                               command on the benchmark set (same box, same time),
#                               then a batch of 200 files; the least a process can do
#                               (bench/least_thumbnail, FFmpeg linked) gets a row per
#                               file too. ARGs go to bench/peers.py: --repetitions N,
#                               --batch-files N, --jobs N, --box WxH, --out FILE.json.
#                               The command measured is $MEDIAMETA, else the build's.
#   scripts/bench.sh --factory [ARG...]
#                               GNOME's thumbnail factory over a folder of 60 videos
#                               (scripts/make-factory-media.sh) through our entry
#                               against ffmpegthumbnailer's, each entry alone
#                               (bench/factory_folder.py, Debian's python3; ARGs:
#                               --rounds N, --out FILE.json), printed as a table.
#   The full run also measures the planning process's peak memory on trees of
#   1,000 and 110,000 files (bench/planning_memory.py, about three minutes).
set -euo pipefail
cd "$(dirname "$0")/.."
peers_only=0 factory_only=0
if [ "${1:-}" = --peers ]; then
    peers_only=1
    shift
elif [ "${1:-}" = --factory ]; then
    factory_only=1
    shift
elif [ $# -gt 0 ]; then
    echo "usage: $0 [--peers [peers.py arguments...] | --factory [factory_folder.py arguments...]]" >&2
    exit 2
fi
scripts/install-deps.sh libbenchmark-dev ffmpegthumbnailer python3 python3-av python3-gi gir1.2-gnomedesktop-4.0
build_dir=${BUILD_DIR:-build-bench}
cmake --preset bench -B "$build_dir"
cmake --build "$build_dir" -j"$(nproc)"
# The desktop's factory, with Debian's python3 (GObject introspection).
factory() {
    /usr/bin/python3 bench/factory_folder.py --command "${MEDIAMETA:-$build_dir/mediameta}" \
        --media "$(scripts/make-factory-media.sh)" "$@"
}
if [ $factory_only = 1 ]; then
    factory "$@"
    exit
fi
media=$(scripts/make-bench-media.sh)

peers() {
    python3 bench/peers.py --media "$media" --mediameta "${MEDIAMETA:-$build_dir/mediameta}" \
        --least "$build_dir/bench/least_thumbnail" --work "$build_dir/bench-peers" "$@"
}
if [ $peers_only = 1 ]; then
    peers "$@"
    exit
fi

results="$build_dir/bench-results"
mkdir -p "$results"
"$build_dir/bench/mediameta_bench" --media="$media" \
    --benchmark_repetitions=5 --benchmark_min_time=0.3 --benchmark_report_aggregates_only=true \
    --benchmark_enable_random_interleaving=true \
    --benchmark_out="$results/inprocess.json" --benchmark_out_format=json
peers --out "$results/peers.json"
# The Python package, with Debian's interpreter and its modules.
PYTHONPATH="$PWD/python" MEDIAMETA_LIBRARY="$(cd "$build_dir" && pwd)/libmediameta.so.0" /usr/bin/python3 bench/python_bench.py \
    --media "$media" --mediameta "$build_dir/mediameta" --work "$build_dir/bench-python" --out "$results/python.json"
python3 bench/report.py --inprocess "$results/inprocess.json" --peers "$results/peers.json" \
    --python "$results/python.json" --doc docs/benchmarks.md
scripts/make-fixtures.sh "$build_dir/fixtures"
python3 bench/pictures.py --media "$media" --mediameta "$build_dir/mediameta" --work "$build_dir/bench-pictures" \
    --boring "$build_dir/fixtures/blackopen.mp4" "$build_dir/fixtures/allblack.mp4" \
    --out "$results/pictures.json" --doc docs/benchmarks.md
/usr/bin/python3 bench/colour.py --fixtures "$build_dir/fixtures" --mediameta "$build_dir/mediameta" \
    --work "$build_dir/bench-colour" --inprocess "$results/inprocess.json" --out "$results/colour.json" --doc docs/benchmarks.md
# Seek-bar previews of the long files against ffmpeg's key-frame-only sprite pipeline, then one
# 10-minute 1080p file on two cores (taskset -c 0,1), key frames every 2 s and every 10 s.
python3 bench/previews.py --media "$media" --mediameta "$build_dir/mediameta" --work "$build_dir/bench-previews" \
    --out "$results/previews.json" --doc docs/benchmarks.md
# Animated WebP pictures against ffmpeg's key-frame-only libwebp_anim pipeline (Debian's ffmpeg has it).
python3 bench/animated.py --media "$media" --mediameta "$build_dir/mediameta" --work "$build_dir/bench-animated" \
    --out "$results/animated.json" --doc docs/benchmarks.md
# Prefilling the desktop's thumbnail cache: one run for a folder against one helper per file.
# These sections end the document; this run's replace the last one's.
sed -i '/^## The planning process.s memory$/,$d; /^## Prefilling the thumbnail cache$/,$d; /^## The desktop.s factory over a folder$/,$d' docs/benchmarks.md
{
    printf "\n## The planning process's memory\n\n"
    printf 'Made by `bench/planning_memory.py` (%s cores, `--jobs 12`): the parent alone, its workers apart,\n' "$(nproc)"
    printf 'on trees of hard links to one small clip. It holds what is in flight, not what was read.\n\n'
    /usr/bin/python3 bench/planning_memory.py --command "$build_dir/mediameta" --clip "$build_dir/fixtures/cif.mp4" \
        --work "$build_dir/bench-planning" --jobs 12 --out "$results/planning.json"
} >> docs/benchmarks.md
{
    printf '\n## Prefilling the thumbnail cache\n\n'
    printf 'Made by `bench/cache_prefill.py` (load average before: %s).\n\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
    /usr/bin/python3 bench/cache_prefill.py --command "$build_dir/mediameta" --media "$media" --out "$results/prefill.json"
} >> docs/benchmarks.md
{
    printf "\n## The desktop's factory over a folder\n\n"
    printf 'Made by `bench/factory_folder.py` (load average before: %s): a new factory per way draws each\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
    printf "file's normal thumbnail, through one entry alone, unsandboxed; target: our entry at most 0.5x.\n\n"
    factory --out "$results/factory.json"
} >> docs/benchmarks.md
echo "wrote docs/benchmarks.md" >&2
