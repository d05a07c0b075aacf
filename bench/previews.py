#!/usr/bin/env python3
"""Times seek-bar previews of the long files of the benchmark set: `mediameta --previews`
(one picture every 10 s, 160 pixels, 10x10 sprite sheets and the WebVTT track) against
ffmpeg's key-frame-only pipeline for the same sheets (`-skip_frame nokey -vf
fps=1/10,scale=160:-1,tile=10x10`, which still decodes every key frame of the file, and
writes no track).

Then the same on two cores (taskset -c 0,1) for the 10-minute 1080p file with key frames every
2 s and the same video with key frames every 10 s (made once into the cache folder), where
`mediameta --jobs 2` draws the one file's pictures on both cores.

Prints the tables as Markdown; --doc replaces the part of that file between its previews
markers, --out keeps the measurements as JSON. Any python3 (the standard library only).
"""
import os
import shutil
import subprocess
import sys

from doc_section import publish
from peers import comparison_arguments, milliseconds, probe, run_rounds

FILES = ["long_1080p_10min.mp4", "long_720p_1h.mp4"]
EVERY, SIZE, GRID = 10, 160, (10, 10)
TWO_CORES = ["taskset", "-c", "0,1"]
PEER = "ffmpeg -skip_frame nokey, fps+tile"
# The 10-minute 1080p file of scripts/make-bench-media.sh, its key frames 10 s apart (x264's
# default GOP at 25 fps, as media servers' files often have).
SPARSE_NAME = "long_1080p_10min_keys10s.mp4"
SPARSE_COMMAND = [
    "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-itsoffset", "0.1", "-f", "lavfi", "-i",
    "sine=frequency=440:sample_rate=48000", "-t", "600", "-c:v", "libx264", "-preset", "veryfast", "-crf", "23",
    "-g", "250", "-keyint_min", "250", "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "96k"]


def commands(mediameta, ffmpeg, path, work, jobs=()):
    """Ours (once for each of `jobs`, or once with the default) and the peer: (command, folder)."""
    folder = lambda name: os.path.join(work, name)
    ours = {}
    for count in jobs or [None]:
        name = "mediameta --previews" + (" --jobs %d" % count if count else "")
        ours[name] = ([mediameta, "--quiet", "--previews", folder(name.replace(" ", "_")), "--every", str(EVERY),
                       "--size", str(SIZE), "--grid", "%dx%d" % GRID] + (["--jobs", str(count)] if count else []) +
                      [path], folder(name.replace(" ", "_")))
    return ours | {
        PEER: (
            [ffmpeg, "-nostdin", "-loglevel", "error", "-y", "-skip_frame", "nokey", "-i", path, "-an", "-vf",
             "fps=1/%d,scale=%d:-1,tile=%dx%d" % (EVERY, SIZE, *GRID), "-fps_mode", "passthrough",
             os.path.join(folder("ffmpeg"), "sheet-%d.jpg")], folder("ffmpeg")),
    }


def sparse_keys_file(ffmpeg):
    """The 10-s-GOP file, made once (a minute or two) under ${MEDIAMETA_CACHE:-~/.cache/mediameta}."""
    cache = os.environ.get("MEDIAMETA_CACHE") or os.path.join(os.path.expanduser("~"), ".cache", "mediameta")
    folder = os.path.join(cache, "bench-previews")
    path = os.path.join(folder, SPARSE_NAME)
    if not os.path.exists(path):
        os.makedirs(folder, exist_ok=True)
        print("making %s" % path, file=sys.stderr)
        partial = os.path.join(folder, ".partial-" + SPARSE_NAME)
        subprocess.run([ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y", *SPARSE_COMMAND, partial],
                       check=True)
        os.replace(partial, path)
    return path


def measure_file(runs, repetitions):
    """Each command's medians; each round starts from an empty folder, so no set is kept as current."""
    results = {}
    for what, (command, folder) in runs.items():
        results.update(run_rounds({what: command}, repetitions, out_dir=folder))
    return results


def two_cores(mediameta, ffmpeg, media, work, repetitions, report):
    """The table of one long file on two cores: --jobs 1 and --jobs 2 against the peer."""
    lines = ["| file (1920x1080, 10 min, 60 pictures) | what | wall s | ÷ ffmpeg | CPU s | peak MiB (all processes) |",
             "|---|---|---:|---:|---:|---:|"]
    for label, path in (("key frames every 2 s", os.path.join(media, FILES[0])),
                        ("key frames every 10 s", sparse_keys_file(ffmpeg))):
        runs = {what: (TWO_CORES + command, folder)
                for what, (command, folder) in commands(mediameta, ffmpeg, path, work, jobs=(1, 2)).items()}
        results = measure_file(runs, repetitions)
        print("2 cores, %s: %s" % (label, {what: round(result["wall"], 2) for what, result in results.items()}),
              file=sys.stderr)
        peer = results[PEER]["wall"]
        for what, result in results.items():
            lines.append("| %s | %s | %.2f | %.2f | %.2f | %.1f |" % (
                label, what, result["wall"], result["wall"] / peer, result["cpu"], result["tree_rss"] / 1024))
            label = ""
        report["two_cores"].append({"file": os.path.basename(path), "results": results})
    return lines


def main():
    parser = comparison_arguments(__doc__.splitlines()[0], 3)
    arguments = parser.parse_args()
    mediameta, ffmpeg = os.path.abspath(arguments.mediameta), shutil.which("ffmpeg")
    work = os.path.abspath(arguments.work)
    os.makedirs(work, exist_ok=True)

    lines = ["| file | what | wall s | × ours | CPU s | peak MiB (all processes) | files written |",
             "|---|---|---:|---:|---:|---:|---:|"]
    report = {"repetitions": arguments.repetitions, "every": EVERY, "size": SIZE, "grid": GRID, "files": [],
              "two_cores": []}
    for name in FILES:
        path = os.path.join(arguments.media, name)
        duration, width, height, _ = probe(path)
        results = measure_file(commands(mediameta, ffmpeg, path, work), arguments.repetitions)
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

    load = open("/proc/loadavg").read().split()[0]
    paired = two_cores(mediameta, ffmpeg, arguments.media, work, arguments.repetitions, report)
    text = "\n".join([
        "One picture every %d s, %d pixels, %dx%d per sheet (median of %d rounds, load average before: %s)"
        % (EVERY, SIZE, *GRID, arguments.repetitions, load), "", *lines, "",
        "On two cores (`taskset -c 0,1`, both tools), one file: `--jobs 2` draws its pictures with two "
        "extractors on two threads; ÷ ffmpeg is the wall time over ffmpeg's (goal: at most 0.25)", "", *paired, ""])
    publish(arguments, report, text, "previews", "## Seek-bar previews", before="## Prefilling the thumbnail cache")


if __name__ == "__main__":
    main()
