#!/usr/bin/env python3
"""Times what mediameta's pictures cost on the benchmark set.

Per file: the representative pick (no --at) against one thumbnail at a given
time, with the library calls the pick spent (from its JSON report); a 4x4
contact sheet against ffmpeg's select and tile filters, once decoding every
picture and once only the key frames. Debian has no contact-sheet tool of its
own (ffmpegthumbnailer draws one picture), so ffmpeg is the peer.

Prints the table as Markdown; --doc replaces the part of that file between its
picture markers, --out keeps the measurements as JSON.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys

from doc_section import publish
from peers import comparison_arguments, MEDIA_SET, milliseconds, probe, run_rounds

GRID = (4, 4)
TILE = 240
BOX = "320x240"  # the thumbnails' box, as in the earlier results


def pick_tries(mediameta, path, work):
    """The library calls a representative pick spends on `path`, and the time it asked the picture at."""
    out = subprocess.run([mediameta, "--quiet", "--json", "--thumbnail", os.path.join(work, "tries.png"),
                          "--size", BOX, path], check=True, capture_output=True, text=True).stdout
    thumbnail = json.loads(out)[0]["thumbnail"]
    return thumbnail["tries"], thumbnail["asked_seconds"]


def commands(mediameta, ffmpeg, path, work, duration, seconds):
    tiles = GRID[0] * GRID[1]
    # One picture in every `step` (25 pictures a second in the set), spread like the sheet's.
    step = max(1, int(duration * 25 / tiles))
    tile_filter = "scale=%d:-2,tile=%dx%d" % (TILE, *GRID)
    out = lambda name: os.path.join(work, name)
    return {
        "thumbnail": {
            "mediameta, representative pick": [mediameta, "--quiet", "--thumbnail", out("pick.png"), "--size", BOX,
                                               path],
            "mediameta --at %d" % seconds: [mediameta, "--quiet", "--thumbnail", out("at.png"), "--size", BOX,
                                            "--at", str(seconds), path],
        },
        "sheet": {
            "mediameta --sheet 4x4": [mediameta, "--quiet", "--sheet", "%dx%d" % GRID, out("sheet.png"),
                                      "--size", str(TILE), path],
            "ffmpeg select+tile, every picture decoded": [
                ffmpeg, "-nostdin", "-loglevel", "error", "-y", "-i", path, "-vf",
                "select='not(mod(n\\,%d))',%s" % (step, tile_filter), "-frames:v", "1", "-fps_mode", "passthrough",
                out("ffmpeg-all.png")],
            "ffmpeg tile of the first 16 key frames": [
                ffmpeg, "-nostdin", "-loglevel", "error", "-y", "-skip_frame", "nokey", "-i", path, "-vf",
                tile_filter, "-frames:v", "1", "-fps_mode", "passthrough", out("ffmpeg-key.png")],
        },
    }


def table(rows):
    lines = ["| file | what | wall ms | × first row | CPU ms | peak MiB | library calls |",
             "|---|---|---:|---:|---:|---:|---:|"]
    for label, results, calls in rows:
        first = next(iter(results.values()))["wall"]
        for name, result in results.items():
            lines.append("| %s | %s | %s | %.2f× | %s | %.1f | %s |" % (
                label, name, milliseconds(result["wall"]), result["wall"] / first, milliseconds(result["cpu"]),
                result["rss"] / 1024, calls.get(name, "")))
            label = ""
    return "\n".join(lines)


def main():
    parser = comparison_arguments(__doc__.splitlines()[0], 5)
    parser.add_argument("--boring", nargs="*", default=[],
                        help="more files for the pick only, with black or flat openings (not in the median)")
    arguments = parser.parse_args()
    mediameta, ffmpeg = os.path.abspath(arguments.mediameta), shutil.which("ffmpeg")
    work = os.path.abspath(arguments.work)
    os.makedirs(work, exist_ok=True)

    report = {"repetitions": arguments.repetitions, "files": []}
    thumbnail_rows, sheet_rows, all_tries = [], [], []
    for name in MEDIA_SET:
        path = os.path.join(arguments.media, name)
        duration, _, _, _ = probe(path)
        seconds = int(duration // 2)
        tries, picked = pick_tries(mediameta, path, work)
        all_tries.append(tries)
        print("%s: pick of %d tries at %d s" % (name, tries, picked), file=sys.stderr)
        runs = commands(mediameta, ffmpeg, path, work, duration, seconds)
        thumbnails = run_rounds(runs["thumbnail"], arguments.repetitions)
        sheets = run_rounds(runs["sheet"], arguments.repetitions)
        thumbnail_rows.append(("%s (pick asked %d s)" % (name, picked), thumbnails,
                               {"mediameta, representative pick": tries, "mediameta --at %d" % seconds: 1}))
        sheet_rows.append((name, sheets, {}))
        report["files"].append({"file": name, "tries": tries, "picked_seconds": picked, "thumbnail": thumbnails,
                                "sheet": sheets})
    report["median_tries"] = statistics.median(all_tries)
    for path in arguments.boring:
        duration, _, _, _ = probe(path)
        seconds = int(duration // 2)
        tries, picked = pick_tries(mediameta, path, work)
        thumbnails = run_rounds(commands(mediameta, ffmpeg, path, work, duration, seconds)["thumbnail"],
                                arguments.repetitions)
        thumbnail_rows.append(("%s (pick asked %d s)" % (os.path.basename(path), picked), thumbnails,
                               {"mediameta, representative pick": tries, "mediameta --at %d" % seconds: 1}))
        report["files"].append({"file": path, "tries": tries, "picked_seconds": picked, "thumbnail": thumbnails})

    text = "\n".join([
        "Representative pick against one thumbnail at a given time, 320x240 box (median of %d rounds; "
        "median library calls of a pick over the set: %g)" % (arguments.repetitions, report["median_tries"]), "",
        table(thumbnail_rows), "",
        "4x4 contact sheet, tiles %d pixels wide (median of %d rounds)" % (TILE, arguments.repetitions), "",
        table(sheet_rows), ""])
    publish(arguments, report, text, "pictures", "## Pictures")


if __name__ == "__main__":
    main()
