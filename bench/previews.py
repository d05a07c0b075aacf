#!/usr/bin/env python3
"""Times seek-bar previews of the long files of the benchmark set: `mediameta --previews`
(one picture every 10 s, 160 pixels, 10x10 sprite sheets and the WebVTT track) against
ffmpeg's key-frame-only pipeline for the same sheets (`-skip_frame nokey -vf
fps=1/10,scale=160:-1,tile=10x10`, which still decodes every key frame of the file, and
writes no track).

Prints the table as Markdown; --doc replaces the part of that file between its previews
markers, --out keeps the measurements as JSON.
"""
import argparse
import json
import os
import shutil
import sys

from doc_section import write_section
from peers import milliseconds, probe, run_rounds

FILES = ["long_1080p_10min.mp4", "long_720p_1h.mp4"]
EVERY, SIZE, GRID = 10, 160, (10, 10)


def commands(mediameta, ffmpeg, path, work):
    folder = lambda name: os.path.join(work, name)
    return {
        "mediameta --previews": (
            [mediameta, "--quiet", "--previews", folder("mediameta"), "--every", str(EVERY), "--size", str(SIZE),
             "--grid", "%dx%d" % GRID, path], folder("mediameta")),
        "ffmpeg -skip_frame nokey, fps+tile": (
            [ffmpeg, "-nostdin", "-loglevel", "error", "-y", "-skip_frame", "nokey", "-i", path, "-an", "-vf",
             "fps=1/%d,scale=%d:-1,tile=%dx%d" % (EVERY, SIZE, *GRID), "-fps_mode", "passthrough",
             os.path.join(folder("ffmpeg"), "sheet-%d.jpg")], folder("ffmpeg")),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--media", required=True, help="the benchmark set (scripts/make-bench-media.sh)")
    parser.add_argument("--mediameta", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--out")
    parser.add_argument("--doc")
    arguments = parser.parse_args()
    mediameta, ffmpeg = os.path.abspath(arguments.mediameta), shutil.which("ffmpeg")
    work = os.path.abspath(arguments.work)
    os.makedirs(work, exist_ok=True)

    lines = ["| file | what | wall s | × ours | CPU s | peak MiB (all processes) | files written |",
             "|---|---|---:|---:|---:|---:|---:|"]
    report = {"repetitions": arguments.repetitions, "every": EVERY, "size": SIZE, "grid": GRID, "files": []}
    for name in FILES:
        path = os.path.join(arguments.media, name)
        duration, width, height, _ = probe(path)
        runs = commands(mediameta, ffmpeg, path, work)
        # Each round starts from an empty folder, so no set is kept as current.
        results = {}
        for what, (command, folder) in runs.items():
            results.update(run_rounds({what: command}, arguments.repetitions, out_dir=folder))
        print("%s: %s" % (name, {what: round(result["wall"], 2) for what, result in results.items()}),
              file=sys.stderr)
        ours = results["mediameta --previews"]["wall"]
        label = "%s (%dx%d, %d min, %d pictures)" % (name, width, height, round(duration / 60), -(-int(duration) // EVERY))
        for what, result in results.items():
            lines.append("| %s | %s | %.2f | %.2f× | %.2f | %.1f | %d |" % (
                label, what, result["wall"], result["wall"] / ours, result["cpu"], result["tree_rss"] / 1024,
                result["written"]))
            label = ""
        report["files"].append({"file": name, "duration": duration, "results": results})

    text = "\n".join([
        "One picture every %d s, %d pixels, %dx%d per sheet (median of %d rounds, load average before: %s)"
        % (EVERY, SIZE, *GRID, arguments.repetitions, open("/proc/loadavg").read().split()[0]), "", *lines, ""])
    print(text)
    if arguments.out:
        with open(arguments.out, "w") as out:
            json.dump(report, out, indent=1)
    if arguments.doc:
        write_section(arguments.doc, "previews", "## Seek-bar previews", text,
                      before="## Prefilling the thumbnail cache")


if __name__ == "__main__":
    main()
