#!/usr/bin/env python3
"""Writes the latest benchmark run into docs/benchmarks.md.

Reads the in-process benchmark's JSON (Google Benchmark, medians of its
repetitions) and the peers' JSON (bench/peers.py), and replaces what lies
between the two result markers of the document; the prose around them stays.
"""
import argparse
import json
import math
import os
import platform
import re
import statistics
import subprocess
import sys

BEGIN = "<!-- results: begin (written by scripts/bench.sh) -->"
END = "<!-- results: end -->"
THREADING_ORDER = ["slice", "frame", "single"]

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peers  # noqa: E402  (the peers' table format)
import python_bench  # noqa: E402  (the Python table's format)


def medians(path):
    """run name → median run, and the run's context."""
    with open(path) as source:
        data = json.load(source)
    runs = {}
    for run in data["benchmarks"]:
        if run.get("aggregate_name") == "median":
            runs[run["run_name"].split("/process_time")[0]] = run
    return runs, data["context"]


def ms(run, key="real_time"):
    value = run[key]
    return value / 1000 if run["time_unit"] == "us" else value


def number(value):
    return "%.2f" % value if value < 10 else "%.1f" % value


def times(value, base):
    return "%.2f×" % (value / base)


def geometric_mean(values):
    return math.exp(statistics.fmean(math.log(value) for value in values))


def in_order(runs, pattern):
    """(match, run) for the runs whose names match, in the set's file order, then by time, box and kind;
    random interleaving leaves the JSON in no useful order."""
    def key(item):
        match = item[0]
        groups = match.groupdict()
        file = groups.get("file", "")
        position = peers.MEDIA_SET.index(file) if file in peers.MEDIA_SET else len(peers.MEDIA_SET)
        box = [int(side) for side in groups.get("box", "0x0").split("x")]
        kind = THREADING_ORDER.index(groups["kind"]) if groups.get("kind") in THREADING_ORDER else 0
        return position, file, int(groups.get("seconds") or 0), box, kind
    matches = [(re.fullmatch(pattern, name), run) for name, run in runs.items()]
    return sorted(((match, run) for match, run in matches if match), key=key)


def work(run):
    return "%g / %g / %g" % (run["packets"], run["decoded"], run["pictures"])


def thumbnail_table(runs):
    lines = ["| file | at | box | GetThumbnail ms | limit ms | × limit | open + GetThumbnail + close ms | "
             "limit ms | × limit | packets / decoded / pictures |",
             "|---|---:|---|---:|---:|---:|---:|---:|---:|---|"]
    warm, cold = [], []
    for match, run in in_order(runs, r"thumb/ours/(?P<file>.+)/(?P<seconds>\d+)s/(?P<box>\d+x\d+)"):
        file, seconds, box = match.groups()
        where = "%s/%ss/%s" % (file, seconds, box)
        limit, ours_cold, limit_cold = (runs.get("%s/%s" % (kind, where))
                                        for kind in ("thumb/limit", "cold/ours", "cold/limit"))
        if not (limit and ours_cold and limit_cold):
            continue
        warm.append(ms(run) / ms(limit))
        cold.append(ms(ours_cold) / ms(limit_cold))
        lines.append("| %s | %s s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            file, seconds, box, number(ms(run)), number(ms(limit)), times(ms(run), ms(limit)),
            number(ms(ours_cold)), number(ms(limit_cold)), times(ms(ours_cold), ms(limit_cold)), work(run)))
    return "\n".join(lines), warm, cold


def open_table(runs):
    lines = ["| file | Open + Close ms | open + probe + close (avformat only) ms | × | all tags µs | tags |",
             "|---|---:|---:|---:|---:|---:|"]
    for match, run in in_order(runs, r"open/ours/(?P<file>.+)"):
        limit, tags = runs.get("open/limit/" + match.group(1)), runs.get("tags/ours/" + match.group(1))
        if not (limit and tags):
            continue
        lines.append("| %s | %s | %s | %s | %s | %g |" % (
            match.group(1), number(ms(run)), number(ms(limit)), times(ms(run), ms(limit)),
            number(ms(tags) * 1000), tags["tags"]))
    return "\n".join(lines)


def scaler_table(runs):
    lines = ["| file | one box (320x240) ms | alternating 320x240 / 336x252 ms | difference per call ms |",
             "|---|---:|---:|---:|"]
    for match, run in in_order(runs, r"scaler/same/(?P<file>.+)"):
        other = runs.get("scaler/alternating/" + match.group(1))
        if other:
            lines.append("| %s | %s | %s | %+.2f |" % (match.group(1), number(ms(run)), number(ms(other)),
                                                      ms(other) - ms(run)))
    return "\n".join(lines)


def threading_table(runs):
    lines = ["| file | at | thread_type | threads | wall ms | CPU ms | packets read | pictures decoded | "
             "pictures out |",
             "|---|---:|---|---:|---:|---:|---:|---:|---:|"]
    labels = {"slice": "slice, \"auto\" (the library's)", "frame": "frame, \"auto\"", "single": "none (1 thread)"}
    for match, run in in_order(runs, r"threads/(?P<kind>\w+)/(?P<file>.+)/(?P<seconds>\d+)s"):
        kind, file, seconds = match.groups()
        if kind in labels:
            lines.append("| %s | %s s | %s | %g | %s | %s | %g | %g | %g |" % (
                file, seconds, labels[kind], run["threads"], number(ms(run)), number(ms(run, "cpu_time")),
                run["packets"], run["decoded"], run["pictures"]))
    return "\n".join(lines)


def peer_ratios(report):
    """Geometric means over the files of each peer's wall, CPU and memory against ours."""
    ratios = {}
    for peer in ("ffmpegthumbnailer", "ffmpeg"):
        per_key = {}
        for key in ("wall", "cpu", "rss"):
            values = [entry["results"][peer][key] / entry["results"]["mediameta"][key]
                      for entry in report["single"] if entry["results"].get("mediameta")]
            if values:
                per_key[key] = geometric_mean(values)
        ratios[peer] = per_key
    return ratios


def least_headline(report):
    """mediameta's process per thumbnail against the least a process with FFmpeg linked can do."""
    values = [entry["results"]["mediameta"]["wall"] / entry["results"][peers.LEAST]["wall"]
              for entry in report["single"]
              if entry["results"].get("mediameta") and entry["results"].get(peers.LEAST)]
    if not values:
        return []
    return ["- One `mediameta --thumbnail` process takes %s the wall time of the least a process with FFmpeg "
            "linked can do (open, seek, decode, scale; geometric mean over the files)." % times(
                geometric_mean(values), 1)]


def batch_headline(report):
    ours = report["batch"].get("mediameta --jobs %d" % report["jobs"])
    peer = report["batch"].get("ffmpegthumbnailer per file, %d at a time" % report["jobs"])
    if not (ours and peer):
        return []
    return ["- Batch of %d files: `mediameta --jobs %d` takes %.2f s, ffmpegthumbnailer %d at a time %.2f s "
            "(%s) and %s our CPU time." % (report["batch_files"], report["jobs"], ours["wall"], report["jobs"],
                                           peer["wall"], times(peer["wall"], ours["wall"]),
                                           times(peer["cpu"], ours["cpu"]))]


def threading_headline(runs):
    lines = []
    for match, slice_run in in_order(runs, r"threads/slice/(?P<file>.+)/(?P<seconds>\d+)s"):
        frame_run = runs.get("threads/frame/%s/%ss" % match.groups())
        if frame_run:
            file, at = match.group("file"), match.group("seconds") + " s"
            lines.append("- First picture after a seek to %s in %s: frame threading decodes %g pictures from %g "
                         "packets where slice threading decodes %g from %g, and costs %s the wall time and %s "
                         "the CPU time." % (at, file, frame_run["decoded"], frame_run["packets"],
                                            slice_run["decoded"], slice_run["packets"],
                                            times(ms(frame_run), ms(slice_run)),
                                            times(ms(frame_run, "cpu_time"), ms(slice_run, "cpu_time"))))
    return lines


def command_output(command):
    try:
        return subprocess.run(command, capture_output=True, text=True).stdout.strip()
    except OSError:
        return ""


def machine(context):
    model = "unknown"
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as meminfo:
        memory = int(meminfo.readline().split()[1]) / 1024 / 1024
    debian = command_output(["cat", "/etc/debian_version"])
    ffmpeg = command_output(["ffmpeg", "-version"]).split(" Copyright")[0]
    thumbnailer = command_output(["ffmpegthumbnailer", "-v"])
    commit = command_output(["git", "rev-parse", "--short", "HEAD"])
    load = " / ".join("%.1f" % value for value in context.get("load_avg", []))
    load_at_end = " / ".join("%.1f" % value for value in os.getloadavg())
    return "\n".join([
        "- Run: %s, commit %s" % (context["date"], commit),
        "- CPU: %s, %d logical cores (`nproc`), %.0f GiB RAM; load average (1 / 5 / 15 min) %s at the start, "
        "%s at the end" % (model, len(os.sched_getaffinity(0)), memory, load, load_at_end),
        "- System: Debian %s, kernel %s; %s; %s" % (debian, platform.release(),
                                                   ffmpeg, thumbnailer),
    ])


def render(inprocess_path, peers_path, python_path=None):
    runs, context = medians(inprocess_path)
    thumbnails, warm, cold = thumbnail_table(runs)
    parts = ["## Latest run", "", machine(context), ""]

    headline = []
    if cold:
        headline.append("- GetThumbnail against the limit (geometric mean over %d cases): %s on an open file, "
                        "%s with open and close." % (len(cold), times(geometric_mean(warm), 1),
                                                     times(geometric_mean(cold), 1)))
    report = None
    if peers_path and os.path.exists(peers_path):
        with open(peers_path) as source:
            report = json.load(source)
        for peer, ratio in peer_ratios(report).items():
            if ratio:
                headline.append("- `%s` takes %s our wall time, %s our CPU time and %s our peak memory "
                                "(geometric mean over the files, one process per thumbnail)." % (
                                    peer, times(ratio["wall"], 1), times(ratio["cpu"], 1), times(ratio["rss"], 1)))
            else:
                headline.append("- `%s` against mediameta: pending (the mediameta command was not built)." % peer)
        headline += least_headline(report)
        headline += batch_headline(report)
    headline += threading_headline(runs)
    parts += ["### Headline", ""] + headline + [""]

    parts += ["### GetThumbnail against the limit (in process, median of repetitions)", "", thumbnails, "",
              "### Opening and tags (in process)", "", open_table(runs), "",
              "### Scaler context: one box against alternating boxes (GetThumbnail at 0 s, in process)", "",
              scaler_table(runs), "",
              "### Decoder threading: the first picture after a seek (direct FFmpeg, decoder kept open)", "",
              threading_table(runs), ""]
    if report:
        parts.append(peers.markdown(report, "### "))
    if python_path and os.path.exists(python_path):
        with open(python_path) as source:
            parts.append(python_bench.markdown(json.load(source)))
    return "\n".join(parts)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--inprocess", required=True)
    parser.add_argument("--peers")
    parser.add_argument("--python", help="bench/python_bench.py's JSON")
    parser.add_argument("--doc", required=True)
    arguments = parser.parse_args()

    with open(arguments.doc) as source:
        document = source.read()
    if BEGIN not in document or END not in document:
        sys.exit("%s has no result markers" % arguments.doc)
    head, rest = document.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    results = render(arguments.inprocess, arguments.peers, arguments.python)
    with open(arguments.doc, "w") as out:
        out.write(head + BEGIN + "\n\n" + results + "\n" + END + tail)


if __name__ == "__main__":
    main()
