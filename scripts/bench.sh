#!/usr/bin/env bash
# The whole comparison: builds Release into build-bench/ (or $BUILD_DIR), makes
# the benchmark set, runs the in-process benchmark, the peers and the pictures
# (bench/pictures.py), and writes
# the tables of this run into docs/benchmarks.md. Takes about ten minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh libbenchmark-dev ffmpegthumbnailer python3 python3-av
build_dir=${BUILD_DIR:-build-bench}
cmake --preset bench -B "$build_dir"
cmake --build "$build_dir" -j"$(nproc)"
media=$(scripts/make-bench-media.sh)

results="$build_dir/bench-results"
mkdir -p "$results"
"$build_dir/bench/mediameta_bench" --media="$media" \
    --benchmark_repetitions=5 --benchmark_min_time=0.3 --benchmark_report_aggregates_only=true \
    --benchmark_enable_random_interleaving=true \
    --benchmark_out="$results/inprocess.json" --benchmark_out_format=json
BUILD_DIR="$build_dir" scripts/bench-peers.sh --out "$results/peers.json"
# The Python package, with Debian's interpreter and its modules.
PYTHONPATH="$PWD/python" MEDIAMETA_LIBRARY="$(cd "$build_dir" && pwd)/libmediameta.so.0" /usr/bin/python3 bench/python_bench.py \
    --media "$media" --mediameta "$build_dir/mediameta" --work "$build_dir/bench-python" --out "$results/python.json"
python3 bench/report.py --inprocess "$results/inprocess.json" --peers "$results/peers.json" \
    --python "$results/python.json" --doc docs/benchmarks.md
scripts/make-fixtures.sh "$build_dir/fixtures"
python3 bench/pictures.py --media "$media" --mediameta "$build_dir/mediameta" --work "$build_dir/bench-pictures" \
    --boring "$build_dir/fixtures/blackopen.mp4" "$build_dir/fixtures/allblack.mp4" \
    --out "$results/pictures.json" --doc docs/benchmarks.md
# Seek-bar previews of the long files against ffmpeg's key-frame-only sprite pipeline.
python3 bench/previews.py --media "$media" --mediameta "$build_dir/mediameta" --work "$build_dir/bench-previews" \
    --out "$results/previews.json" --doc docs/benchmarks.md
# Prefilling the desktop's thumbnail cache: one run for a folder against one helper per file.
# The section ends the document; this run's replaces the last one's.
sed -i '/^## Prefilling the thumbnail cache$/,$d' docs/benchmarks.md
{
    printf '\n## Prefilling the thumbnail cache\n\n'
    printf 'Made by `bench/cache_prefill.py` (load average before: %s).\n\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
    /usr/bin/python3 bench/cache_prefill.py --command "$build_dir/mediameta" --media "$media" --out "$results/prefill.json"
} >> docs/benchmarks.md
echo "wrote docs/benchmarks.md" >&2
