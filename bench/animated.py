#!/usr/bin/env python3
"""Times `mediameta --animated` (10 pictures spread over the length, 320 pixels, looping WebP)
against ffmpeg's key-frame-only pipeline for the same animation (`-skip_frame nokey -vf
fps=10/LENGTH,scale=320:-2 -frames:v 10 -loop 0 -c:v libwebp_anim`), which decodes every key frame
up to its tenth picture.

Prints the table as Markdown; --doc replaces the part of that file between its animated markers,
--out keeps the measurements as JSON.
"""
import os
import shutil
import sys

from doc_section import publish
from peers import comparison_arguments, probe, run_rounds

FILES = ["h264_1080p.mp4", "vp9_720p.webm", "long_1080p_10min.mp4", "long_720p_1h.mp4"]
COUNT, SIZE = 10, 320


def commands(mediameta, ffmpeg, path, duration, work):
    folder = lambda name: os.path.join(work, name)
    return {
        "mediameta --animated": (
            [mediameta, "--quiet", "--animated", os.path.join(folder("mediameta"), "out.webp"), "--count", str(COUNT),
             "--size", str(SIZE), path], folder("mediameta")),
        "ffmpeg -skip_frame nokey, libwebp_anim": (
            [ffmpeg, "-nostdin", "-loglevel", "error", "-y", "-skip_frame", "nokey", "-i", path, "-an", "-vf",
             "fps=%d/%.3f,scale=%d:-2" % (COUNT, duration, SIZE), "-frames:v", str(COUNT), "-loop", "0",
             "-c:v", "libwebp_anim", os.path.join(folder("ffmpeg"), "out.webp")], folder("ffmpeg")),
    }


def main():
    parser = comparison_arguments(__doc__.splitlines()[0], 3)
    arguments = parser.parse_args()
    mediameta, ffmpeg = os.path.abspath(arguments.mediameta), shutil.which("ffmpeg")
    work = os.path.abspath(arguments.work)
    os.makedirs(work, exist_ok=True)

    lines = ["| file | what | wall s | × ours | CPU s | peak MiB (all processes) |",
             "|---|---|---:|---:|---:|---:|"]
    report = {"repetitions": arguments.repetitions, "count": COUNT, "size": SIZE, "files": []}
    for name in FILES:
        path = os.path.join(arguments.media, name)
        duration, width, height, _ = probe(path)
        runs = commands(mediameta, ffmpeg, path, duration, work)
        results = {}
        for what, (command, folder) in runs.items():
            results.update(run_rounds({what: command}, arguments.repetitions, out_dir=folder))
        print("%s: %s" % (name, {what: round(result["wall"], 2) for what, result in results.items()}),
              file=sys.stderr)
        ours = results["mediameta --animated"]["wall"]
        label = "%s (%dx%d, %s)" % (name, width, height,
                                    "%d min" % round(duration / 60) if duration >= 90 else "%d s" % round(duration))
        for what, result in results.items():
            lines.append("| %s | %s | %.2f | %.2f× | %.2f | %.1f |" % (
                label, what, result["wall"], result["wall"] / ours, result["cpu"], result["tree_rss"] / 1024))
            label = ""
        report["files"].append({"file": name, "duration": duration, "results": results})

    text = "\n".join([
        "%d pictures, %d pixels (median of %d rounds, load average before: %s)"
        % (COUNT, SIZE, arguments.repetitions, open("/proc/loadavg").read().split()[0]), "", *lines, ""])
    publish(arguments, report, text, "animated", "## Animated pictures", before="## The planning process's memory")


if __name__ == "__main__":
    main()
