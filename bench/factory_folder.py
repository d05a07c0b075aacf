#!/usr/bin/python3
"""GNOME's thumbnail factory over a folder of 60 videos, through one entry at a time.

The folder is scripts/make-factory-media.sh's: 20 each of 1080p H.264, 720p VP9 and
720p HEVC. Each way is a new child process that, as a file manager does, asks a new
factory for each file's normal (128 pixel) thumbnail and saves it; its private desktop
holds one .thumbnailer entry, ours (running the command given) or ffmpegthumbnailer's,
so each entry runs alone. The factory leaves its bubblewrap sandbox out (SNAP_NAME)
so that a build tree's command can run. The ways take turns, the order rotating each
round; medians are reported. Run by Debian's python3 (GObject introspection).
Prints a Markdown table.
"""
import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
from pathlib import Path

from cache_prefill import desktop_env, our_entry, timed

PEER = Path("/usr/share/thumbnailers/ffmpegthumbnailer.thumbnailer")


def entry_running(command):
    """Our packaged entry, its program named by its path as `--desktop enable` names it from a build tree."""
    lines = []
    for line in our_entry().splitlines():
        if line.startswith("TryExec="):
            line = f"TryExec={command}"
        elif line.startswith("Exec=mediameta "):
            line = f"Exec={command} " + line[len("Exec=mediameta "):]
        lines.append(line)
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--command", required=True, help="the mediameta command")
    parser.add_argument("--media", required=True, type=Path, help="scripts/make-factory-media.sh's folder")
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--out", type=Path, help="everything measured, as JSON")
    arguments = parser.parse_args()
    command = str(Path(arguments.command).resolve())
    ways = {"factory + mediameta.thumbnailer": entry_running(command),
            "factory + ffmpegthumbnailer.thumbnailer": PEER.read_text()}
    videos = sorted(path for path in arguments.media.iterdir() if not path.name.startswith("."))
    results = {name: [] for name in ways}
    child = Path(__file__).resolve().parent / "cache_prefill.py"
    with tempfile.TemporaryDirectory(prefix="mediameta-factory-") as scratch:
        folder = Path(scratch) / "videos"
        folder.mkdir()
        for video in videos:
            os.link(video, folder / video.name) if os.stat(video).st_dev == os.stat(scratch).st_dev else \
                shutil.copyfile(video, folder / video.name)
        names = list(ways)
        for round_index in range(arguments.rounds):
            shift = round_index % len(names)
            for name in names[shift:] + names[:shift]:
                root = Path(scratch) / "desktop"
                shutil.rmtree(root, ignore_errors=True)
                env = desktop_env(root, ways[name])
                wall, cpu, status, stderr = timed([sys.executable, str(child), "--factory-child", str(folder)], env)
                if status != 0:
                    sys.exit(f"{name}: exit {status}\n{stderr}")
                made = len(list((root / "cache" / "thumbnails" / "normal").glob("*.png")))
                failed = len(list((root / "cache" / "thumbnails" / "fail").glob("*/*.png")))
                results[name].append({"wall": wall, "cpu": cpu, "made": made, "failed": failed})
    theirs = statistics.median(run["wall"] for run in results[names[1]])
    print(f"| {len(videos)} videos, normal flavor, {arguments.rounds} rounds, {os.cpu_count()} cores | wall s | "
          "CPU s | made | failed | wall vs ffmpegthumbnailer |")
    print("|---|---:|---:|---:|---:|---:|")
    for name, runs in results.items():
        wall = statistics.median(run["wall"] for run in runs)
        cpu = statistics.median(run["cpu"] for run in runs)
        print(f"| {name} | {wall:.2f} | {cpu:.2f} | {runs[0]['made']} | {runs[0]['failed']} | "
              f"{wall / theirs:.2f}× |")
    if arguments.out:
        arguments.out.write_text(json.dumps(results, indent=2))


if __name__ == "__main__":
    main()
