#!/usr/bin/env python3
"""Times mediameta's thumbnails beside ffmpegthumbnailer and the ffmpeg command.

Each file gets the same box and time from every tool; the tools take turns,
the order rotating each round, after one untimed warm-up run each. Wall time
is measured around the process, CPU time (user + sys) and peak resident memory
come from wait4(), the rusage GNU time's %U, %S and %M report.

Writes the table as Markdown to stdout and everything measured as JSON to --out.
"""
import argparse
import json
import math
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import threading
import time

MEDIA_SET = ["h264_1080p.mp4", "vp9_720p.webm", "hevc_1080p.mkv", "mpeg2_576p.ts", "cover.mp3"]
TOOLS = ["mediameta", "ffmpegthumbnailer", "ffmpeg"]
# bench/least_thumbnail: open, seek, decode, scale with FFmpeg linked in, and write nothing.
LEAST = "least process (FFmpeg linked, no file)"
PENDING = "pending"


def probe(path):
    """Duration in seconds, the size of the first video stream and whether it is a cover picture."""
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "format=duration:stream=width,height:stream_disposition=attached_pic", "-of", "json", path],
        check=True, capture_output=True, text=True).stdout
    info = json.loads(out)
    stream = info["streams"][0]
    cover = stream.get("disposition", {}).get("attached_pic", 0) == 1
    return float(info["format"]["duration"]), stream["width"], stream["height"], cover


def fit(box_width, box_height, width, height):
    """The picture size the library draws inside the box (full width first)."""
    ratio = width / height
    fit_width, fit_height = box_width, int(box_width / ratio)
    if fit_height > box_height:
        fit_height = box_height
        fit_width = min(box_width, int(ratio * box_height))
    return fit_width, fit_height


def clock(seconds):
    return "%02d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)


def tree_rss_kib(root):
    """Proportional resident KiB (Pss: a page shared by n processes counts 1/n in each) of
    `root` and every process below it, now: what they take together."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    parents[int(entry)] = int(stat.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    tree, total = {root}, 0
    grew = True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in tree and pid not in tree:
                tree.add(pid)
                grew = True
    for pid in tree:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as rollup:
                total += next(int(line.split()[1]) for line in rollup if line.startswith("Pss:"))
        except (OSError, IndexError, ValueError, StopIteration):
            pass
    return total


def measure(command, cwd=None, out_dir=None, output=None):
    """Wall seconds, CPU seconds of the process and all it waited for, peak RSS in KiB.

    With out_dir (emptied first) a failed run is recorded, not raised: the
    thumbnails written there are counted instead. With output (removed
    first), a run that exits 0 without writing it fails: a tool that did no
    work must not look fast. A batch (out_dir) also samples the proportional
    resident memory summed over the whole process tree every 20 ms: its peak is
    "tree_rss", what a batch of worker processes (or of peers run side by side)
    takes at once."""
    if out_dir:
        shutil.rmtree(out_dir, ignore_errors=True)
        os.makedirs(out_dir)
    if output and os.path.exists(output):
        os.remove(output)
    start = time.perf_counter()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, cwd=cwd)
    tree_peak = [0]
    if out_dir:
        sampling = threading.Event()

        def sample():
            while not sampling.wait(0.02):
                tree_peak[0] = max(tree_peak[0], tree_rss_kib(process.pid))
        sampler = threading.Thread(target=sample)
        sampler.start()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    result = {"wall": wall, "cpu": usage.ru_utime + usage.ru_stime, "rss": usage.ru_maxrss}
    if out_dir:
        sampling.set()
        sampler.join()
        result["tree_rss"] = max(tree_peak[0], usage.ru_maxrss)
        result["written"] = len(os.listdir(out_dir))
    elif os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("exit status %d: %s" % (os.waitstatus_to_exitcode(status), " ".join(command[:12])))
    elif output and not os.path.exists(output):
        raise RuntimeError("wrote no %s: %s" % (output, " ".join(command[:12])))
    return result


def run_rounds(commands, repetitions, cwd=None, out_dir=None, outputs=None):
    """Runs each named command once untimed, then `repetitions` rounds in rotating order."""
    samples = {name: [] for name in commands}
    names = list(commands)
    outputs = outputs or {}
    for name in names:
        measure(commands[name], cwd, out_dir, outputs.get(name))
    for round_index in range(repetitions):
        shift = round_index % len(names)
        for name in names[shift:] + names[:shift]:
            samples[name].append(measure(commands[name], cwd, out_dir, outputs.get(name)))
    return {name: summarise(runs) for name, runs in samples.items()}


def summarise(runs):
    return {key: statistics.median(run[key] for run in runs) for key in runs[0]} | {"runs": len(runs)}


def output_paths(work):
    return {tool: os.path.join(work, tool + ".png") for tool in TOOLS}


def single_file_commands(tools, path, work, box, seconds, fitted, cover):
    """Each tool's command for one thumbnail. ffmpeg seeks past a cover picture
    (it comes once, at the start) and then writes nothing, so for a cover
    it is asked for the first picture instead: the same picture."""
    fit_width, fit_height = fitted
    out = output_paths(work)
    seek = [] if cover else ["-ss", str(seconds)]
    commands = {
        "ffmpegthumbnailer": [tools["ffmpegthumbnailer"], "-i", path, "-o", out["ffmpegthumbnailer"],
                              "-s", str(max(fitted)), "-t", clock(seconds)],
        "ffmpeg": [tools["ffmpeg"], "-nostdin", "-loglevel", "error", "-y"] + seek + [
            "-i", path, "-frames:v", "1", "-vf", "scale=%d:%d" % (fit_width, fit_height), out["ffmpeg"]],
    }
    if tools["mediameta"]:
        commands["mediameta"] = [tools["mediameta"], "--quiet", "--thumbnail", out["mediameta"],
                                 "--size", "%dx%d" % box, "--at", str(seconds), path]
    if tools.get("least"):
        commands[LEAST] = [tools["least"], path, str(seconds), str(fit_width), str(fit_height)]
    return commands


def batch_commands(tools, names, out_dir, box, jobs):
    """Commands run inside the batch directory on its file names; each writes OUT/NAME.png."""
    thumbnailer, out = shlex.quote(tools["ffmpegthumbnailer"]), shlex.quote(out_dir)
    peer = "%s -s %d -t 10%%" % (thumbnailer, box[0])
    commands = {}
    if tools["mediameta"]:
        for count in sorted({1, jobs}):
            commands["mediameta --jobs %d" % count] = [
                tools["mediameta"], "--quiet", "--size", "%dx%d" % box, "--at", "10%", "--jobs", str(count),
                "--out-dir", out_dir] + names
    commands["ffmpegthumbnailer per file, one at a time"] = [
        "sh", "-c", 'for f; do %s -i "$f" -o %s/"$f".png; done' % (peer, out), "sh"] + names
    commands["ffmpegthumbnailer per file, %d at a time" % jobs] = [
        "sh", "-c", 'printf "%%s\\n" "$@" | xargs -P %d -I{} %s -i {} -o %s/{}.png' % (jobs, peer, out),
        "sh"] + names
    return commands


def milliseconds(seconds):
    return "%.0f" % (seconds * 1000) if seconds >= 0.1 else "%.1f" % (seconds * 1000)


def ratio(value, ours):
    return "%.2f×" % (value / ours) if ours else PENDING


def table(rows, heading):
    """Markdown rows: each tool's medians and its ratio to mediameta's on the same line; a batch
    also shows how many thumbnails each run wrote."""
    batch = any(result and "written" in result for _, results, _ in rows for result in results.values())
    extra = " peak MiB, all processes (Pss) | thumbnails |" if batch else ""
    lines = ["| %s | tool | wall ms | × ours | CPU ms | × ours | peak MiB | × ours |%s" % (heading, extra),
             "|---|---|---:|---:|---:|---:|---:|---:|%s" % ("---:|---:|" if batch else "")]
    for label, results, ours_name in rows:
        ours = results.get(ours_name)
        for name, result in results.items():
            if result is None:
                lines.append("| %s | %s | %s | | | | | |%s" % (label, name, PENDING, " | |" if batch else ""))
                label = ""
                continue
            cells = [milliseconds(result["wall"]), ratio(result["wall"], ours and ours["wall"]),
                     milliseconds(result["cpu"]), ratio(result["cpu"], ours and ours["cpu"]),
                     "%.1f" % (result["rss"] / 1024), ratio(result["rss"], ours and ours["rss"])]
            if batch:
                cells += ["%.1f" % (result.get("tree_rss", result["rss"]) / 1024), "%d" % result["written"]]
            lines.append("| %s | %s | %s |" % (label, name, " | ".join(cells)))
            label = ""
    return "\n".join(lines)


def geometric_means(single):
    """Our wall time against the least process's and ffmpegthumbnailer's, and our peak memory against
    ffmpegthumbnailer's, each as a geometric mean of the per-file ratios; those not measured left out."""
    means = []
    for peer, key, what in ((LEAST, "wall", "the least process's wall time"),
                            ("ffmpegthumbnailer", "wall", "ffmpegthumbnailer's wall time"),
                            ("ffmpegthumbnailer", "rss", "ffmpegthumbnailer's peak memory")):
        ratios = [entry["results"]["mediameta"][key] / entry["results"][peer][key] for entry in single
                  if entry["results"].get("mediameta") and entry["results"].get(peer)]
        if ratios and len(ratios) == len(single):
            means.append("%.2f× %s" % (math.exp(sum(math.log(r) for r in ratios) / len(ratios)), what))
    return means


def markdown(report, heading=""):
    """The single-file table and the batch table of a report, with optional headings."""
    rows = [("%s @ %d s%s" % (entry["file"], entry["seconds"], " (cover: ffmpeg without -ss)" if entry.get("cover")
                                else ""), entry["results"], "mediameta")
            for entry in report["single"]]
    batch = [("%d files @ 10%%" % report["batch_files"], report["batch"], "mediameta --jobs %d" % report["jobs"])]
    parts = []
    if heading:
        parts += ["%sSide by side with the peers (separate processes, median of %d rounds)" % (
            heading, report["repetitions"]), ""]
    parts += [table(rows, "file, %s box" % report["box"]), ""]
    means = geometric_means(report["single"])
    if means:
        parts += ["Geometric means over the %d files: `mediameta --thumbnail` takes %s" % (
            len(report["single"]), ", ".join(means)), ""]
    if heading:
        parts += ["%sBatch (median of %d rounds)" % (heading, report["batch_repetitions"]), ""]
    parts += [table(batch, "batch"), ""]
    return "\n".join(parts)


def comparison_arguments(description, repetitions):
    """The options every comparison of the command with ffmpeg takes: the set, the command, a scratch folder."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--media", required=True, help="the benchmark set (scripts/make-bench-media.sh)")
    parser.add_argument("--mediameta", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--repetitions", type=int, default=repetitions)
    parser.add_argument("--out", help="write the measurements here as JSON")
    parser.add_argument("--doc", help="write the tables into this Markdown file's section")
    return parser


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--media", required=True, help="the benchmark set (scripts/make-bench-media.sh)")
    parser.add_argument("--mediameta", default="", help="the mediameta command; missing: its rows are pending")
    parser.add_argument("--work", required=True, help="scratch directory for thumbnails and the batch")
    parser.add_argument("--out", help="write the measurements here as JSON")
    parser.add_argument("--repetitions", type=int, default=11)
    parser.add_argument("--batch-repetitions", type=int, default=3)
    parser.add_argument("--batch-files", type=int, default=200)
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--box", default="320x240")
    parser.add_argument("--least", default="", help="bench/least_thumbnail, for the least a process can do")
    arguments = parser.parse_args()

    box = tuple(int(side) for side in arguments.box.split("x"))
    mediameta = os.path.abspath(arguments.mediameta) if os.access(arguments.mediameta, os.X_OK) else ""
    if not mediameta:
        print("mediameta command not found (%r): its rows are pending" % arguments.mediameta, file=sys.stderr)
    tools = {"mediameta": mediameta, "ffmpegthumbnailer": shutil.which("ffmpegthumbnailer"),
             "ffmpeg": shutil.which("ffmpeg"), "least": arguments.least and os.path.abspath(arguments.least)}
    arguments.work = os.path.abspath(arguments.work)
    os.makedirs(arguments.work, exist_ok=True)

    single = []
    for name in MEDIA_SET:
        path = os.path.join(arguments.media, name)
        duration, width, height, cover = probe(path)
        seconds = int(duration // 2)
        fitted = fit(*box, width, height)
        print("%s at %d s, %dx%d in %dx%d" % (name, seconds, *fitted, *box), file=sys.stderr)
        results = run_rounds(single_file_commands(tools, path, arguments.work, box, seconds, fitted, cover),
                             arguments.repetitions, outputs=output_paths(arguments.work))
        ordered = {tool: results.get(tool) for tool in TOOLS + ([LEAST] if tools["least"] else [])}
        single.append({"file": name, "seconds": seconds, "box": arguments.box, "fitted": "%dx%d" % fitted,
                       "cover": cover, "results": ordered})

    batch_dir = os.path.join(arguments.work, "batch")
    out_dir = os.path.join(arguments.work, "batch-out")
    shutil.rmtree(batch_dir, ignore_errors=True)
    os.makedirs(batch_dir)
    names = []
    for index in range(arguments.batch_files):
        name = MEDIA_SET[index % len(MEDIA_SET)]
        names.append("%03d_%s" % (index, name))
        os.symlink(os.path.abspath(os.path.join(arguments.media, name)), os.path.join(batch_dir, names[-1]))

    print("batch of %d files" % len(names), file=sys.stderr)
    batch = run_rounds(batch_commands(tools, names, out_dir, box, arguments.jobs), arguments.batch_repetitions,
                       batch_dir, out_dir)
    if not mediameta:
        batch = {"mediameta --jobs %d" % arguments.jobs: None} | batch

    report = {"box": arguments.box, "repetitions": arguments.repetitions,
              "batch_repetitions": arguments.batch_repetitions, "jobs": arguments.jobs,
              "batch_files": len(names), "single": single, "batch": batch}
    print(markdown(report))
    if arguments.out:
        with open(arguments.out, "w") as out:
            json.dump(report, out, indent=1)


if __name__ == "__main__":
    main()
