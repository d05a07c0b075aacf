#!/usr/bin/python3
"""Prefilling the desktop's thumbnail cache for a folder of 200 videos, three ways.

- `mediameta --cache --jobs N`: one process for the whole folder;
- GNOME's thumbnail factory with only our .thumbnailer entry: one helper
  process per file, one at a time, as the file manager goes;
- the same factory with only ffmpegthumbnailer's entry.

Every way starts from an empty cache and fills the normal (128 pixel) flavor.
The factory runs its helpers without its bubblewrap sandbox (SNAP_NAME), so
that the build tree's command can run and the helpers alone are compared.
Wall time is measured around one child process per way; CPU time (user + sys)
comes from wait4(), and so includes every helper the child waited for.
Run by Debian's python3 (GObject introspection). Prints a Markdown table.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

MEDIA_SET = ["h264_1080p.mp4", "vp9_720p.webm", "hevc_1080p.mkv", "mpeg2_576p.ts", "cover.mp3"]
SOURCE = Path(__file__).resolve().parents[1]


def make_folder(media, folder, count):
    """`count` names over the media set, hard links so that only the names (and URIs) differ."""
    folder.mkdir(parents=True)
    for index in range(count):
        name = MEDIA_SET[index % len(MEDIA_SET)]
        os.link(media / name, folder / f"{index:03d}-{name}")


def desktop_env(root, entry_text):
    for name in ("home", "data", "cache", "share/thumbnailers"):
        (root / name).mkdir(parents=True, exist_ok=True)
    for shared in ("mime", "glib-2.0"):
        (root / "share" / shared).symlink_to(f"/usr/share/{shared}")
    (root / "share" / "thumbnailers" / "entry.thumbnailer").write_text(entry_text)
    env = dict(os.environ, HOME=str(root / "home"), XDG_DATA_HOME=str(root / "data"),
               XDG_DATA_DIRS=str(root / "share"), XDG_CACHE_HOME=str(root / "cache"), SNAP_NAME="bench",
               GIO_USE_VFS="local")
    return env


def our_entry():
    return (SOURCE / "share" / "thumbnailers" / "mediameta.thumbnailer").read_text()


def timed(argv, env):
    start = time.monotonic()
    child = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    stderr = child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    return wall, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status), stderr


def factory_child(folder):
    """Runs inside the child: what the file manager does for each file of a folder."""
    import gi
    gi.require_version("GnomeDesktop", "4.0")
    from gi.repository import Gio, GnomeDesktop
    factory = GnomeDesktop.DesktopThumbnailFactory.new(GnomeDesktop.DesktopThumbnailSize.NORMAL)
    for path in sorted(Path(folder).iterdir()):
        file = Gio.File.new_for_path(str(path))
        info = file.query_info("standard::content-type,time::modified", 0, None)
        uri, mime, mtime = file.get_uri(), info.get_content_type(), info.get_attribute_uint64("time::modified")
        try:
            factory.save_thumbnail(factory.generate_thumbnail(uri, mime, None), uri, mtime, None)
        except Exception:  # noqa: BLE001 - the file manager records it and goes on
            factory.create_failed_thumbnail(uri, mtime, None)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--factory-child":
        return factory_child(sys.argv[2])
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--command", required=True, help="the mediameta command")
    parser.add_argument("--media", required=True, type=Path, help="scripts/make-bench-media.sh's folder")
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("--jobs", default=f"1,{os.cpu_count()}", help="--jobs values to try, comma-separated")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--out", type=Path, help="everything measured, as JSON")
    arguments = parser.parse_args()
    command = str(Path(arguments.command).resolve())
    peer = Path("/usr/share/thumbnailers/ffmpegthumbnailer.thumbnailer").read_text()

    ways = [(f"mediameta --cache --jobs {jobs}", None, jobs) for jobs in arguments.jobs.split(",")]
    ways += [("factory + mediameta.thumbnailer", our_entry(), None),
             ("factory + ffmpegthumbnailer.thumbnailer", peer, None)]
    results = {name: [] for name, _, _ in ways}
    with tempfile.TemporaryDirectory(prefix="mediameta-prefill-") as scratch:
        folder = Path(scratch) / "videos"
        make_folder(arguments.media, folder, arguments.files)
        for round_index in range(arguments.rounds):
            # The ways take turns, the order rotating each round.
            shift = round_index % len(ways)
            for name, entry, jobs in ways[shift:] + ways[:shift]:
                root = Path(scratch) / "desktop"
                shutil.rmtree(root, ignore_errors=True)
                env = desktop_env(root, entry or our_entry())
                env["PATH"] = f"{Path(command).parent}:{env['PATH']}"
                if jobs:
                    argv = [command, "--cache", "--quiet", "--flavor", "normal", "--jobs", jobs, "--recursive",
                            str(folder)]
                else:
                    argv = [sys.executable, __file__, "--factory-child", str(folder)]
                wall, cpu, status, stderr = timed(argv, env)
                if jobs and status not in (0, 1) or not jobs and status != 0:
                    sys.exit(f"{name}: exit {status}\n{stderr}")
                made = len(list((root / "cache" / "thumbnails" / "normal").glob("*.png")))
                failed = len(list((root / "cache" / "thumbnails" / "fail").glob("*/*.png")))
                results[name].append({"wall": wall, "cpu": cpu, "made": made, "failed": failed})
    print(f"| {arguments.files} files, normal flavor, {os.cpu_count()} cores | wall s | CPU s | entries made | "
          "failures recorded |")
    print("|---|---:|---:|---:|---:|")
    for name, runs in results.items():
        wall = statistics.median(run["wall"] for run in runs)
        cpu = statistics.median(run["cpu"] for run in runs)
        print(f"| {name} | {wall:.2f} | {cpu:.2f} | {runs[0]['made']} | {runs[0]['failed']} |")
    if arguments.out:
        arguments.out.write_text(json.dumps(results, indent=2))


if __name__ == "__main__":
    main()
