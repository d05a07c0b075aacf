#!/usr/bin/env bash
# Applies each of a list of realistic one-line faults to the source in turn,
# rebuilds, runs the tests that should catch it, and reverts it: a fault the
# tests let through is reported and makes the script fail. Not run by CI.
#
# Usage: tests/mutants/apply_each.sh [NAME...]   (default: every fault below)
#   BUILD_DIR  the configured build to use (default: build); built with $JOBS (default 8) jobs.
# Run it on a clean tree: each fault's file is restored with `git checkout` after its run.
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${BUILD_DIR:-build}
jobs=${JOBS:-8}

# name # file # perl substitution (one line changed) # ctest -R pattern of the tests that must fail
faults=(
  "channel-empty-last-part#tools/run/channel.cpp#s/if \(in\.size\(\) - \*at < sizeof \*value\)/if (in.size() - *at <= sizeof *value)/#ChannelRoundTripTest"
  "relay-unescaped#tools/run/console.cpp#s/shown \+= TerminalSafe\(text\.substr\(start, end - start\)\) \+/shown += text.substr(start, end - start) +/#ControlCharactersAreEscaped"
  "cache-folders-0755#tools/output/thumbnail_cache.cpp#s/mkdir\(made\.c_str\(\), 0700\)/mkdir(made.c_str(), 0755)/#ThumbnailCacheTest"
  "pq-hlg-no-bt2020#src/extractor/frame_colour.cpp#s/ \|\| colour\.transfer != ColourTransfer::kStandard;/;/#Frames/Description"
  "own-file-twice#src/extractor/own_file_access.cpp#s/^        access->openStream != nullptr\)\$/        false)/#NamingFiles"
  "linked-root-refused#tools/walk/job_source.cpp#s/const int noFollow = root \|\| settings_\.follow/const int noFollow = (root \&\& false) || settings_.follow/#PlantedLinkTest"
  "walked-link-followed#tools/read/examine.cpp#s/job\.walked \? fs::symlink_status\(job\.input, error\) : fs::status/job.walked ? fs::status(job.input, error) : fs::status/#SwappedForALinkTest"
  "partial-not-hidden#tools/output/safe_write.cpp#s/partial = \"\.\" \+ stem \+ suffix;/partial = stem + suffix;/#AtomicWriteTest"
  "memory-limit-appended#tools/run/worker.cpp#s/report\.errors = \{\{Issue::kOverMemoryLimit, OverMemoryLimit\(settings\.memoryLimit\)\}\};/report.Error(Issue::kOverMemoryLimit, OverMemoryLimit(settings.memoryLimit));/#command.hostile_trees"
  "previews-no-video-uncounted#tools/read/no_video.cpp#s/report->Warn\(Issue::kNoVideo, previews/report->Warn(previews ? Issue::kOther : Issue::kNoVideo, previews/#NoPictureTest"
  "sheet-label-without-le#tools/read/contact_sheet.cpp#s/tile\.drawn \? \"\\\\u2264\\\\u00a0\" \+ FormatLength/tile.drawn ? FormatLength/#command.pictures"
)

wanted=("$@")
missed=()
for fault in "${faults[@]}"; do
  IFS='#' read -r name file change tests <<<"$fault"
  if ((${#wanted[@]})) && [[ ! " ${wanted[*]} " == *" $name "* ]]; then continue; fi
  if ! git diff --quiet -- "$file"; then
    echo "$name: $file has changes of its own; not touched" >&2
    exit 2
  fi
  perl -pi -e "$change" "$file"
  if git diff --quiet -- "$file"; then
    echo "$name: the change no longer applies to $file" >&2
    missed+=("$name (did not apply)")
    continue
  fi
  echo "== $name: $(git diff -U0 -- "$file" | grep '^+[^+]' | sed 's/^+ *//')"
  if ! cmake --build "$build_dir" -j"$jobs" >"$build_dir/mutant-$name.log" 2>&1; then
    echo "   caught by the build (see $build_dir/mutant-$name.log)"
  elif ctest --test-dir "$build_dir" -j"$jobs" -R "$tests" --timeout 120 --output-on-failure >>"$build_dir/mutant-$name.log" 2>&1; then
    echo "   NOT caught by $tests"
    missed+=("$name")
  else
    echo "   caught: $(grep -E '^\s+[0-9]+ - ' "$build_dir/mutant-$name.log" | sed 's/^ *[0-9]* - //' | tr '\n' ';')"
  fi
  git checkout -q -- "$file"
done
cmake --build "$build_dir" -j"$jobs" >/dev/null
if ((${#missed[@]})); then
  printf 'not caught: %s\n' "${missed[@]}" >&2
  exit 1
fi
echo "every fault was caught"
