#!/usr/bin/env python3
"""Measures the colours of thumbnails: mediameta beside ffmpegthumbnailer.

On the colour fixtures of scripts/make-fixtures.sh (six patches of known sRGB
colour encoded the ways real files are): the worst CIE76 ΔE of the patch
centres against the colours they were made from and the least share of their
chroma kept; on the 576i fixture, the line-to-line energy that combs add,
against the same moments made progressive. With --inprocess (the JSON of
bench/mediameta_bench.cpp), also what tone mapping costs: the colour kernel
alone per thumbnail size, and GetThumbnail on the HDR10 files against the limit.

Prints the table as Markdown; --doc replaces the part of that file between its
colour markers, --out keeps the measurements as JSON.
"""
import argparse
import json
import math
import os
import subprocess

import numpy
from PIL import Image

from doc_section import publish

# What make-fixtures.sh paints, three across and two down.
PATCHES = [(200, 50, 40), (60, 192, 80), (40, 70, 190), (225, 170, 140), (230, 200, 50), (120, 120, 120)]
FIXTURES = [
    ("colour-sd601.mkv", "SD 640×360, BT.601, untagged"),
    ("colour-hd709.mkv", "HD 720p, BT.709 tagged"),
    ("colour-hd709-untagged.mkv", "HD 720p, BT.709 untagged"),
    ("colour-hd709-full.mkv", "HD, BT.709, full range (H.264, yuvj420p)"),
    ("colour-hd709-full-10bit.mkv", "HD, BT.709, full range, 10-bit HEVC"),
    ("colour-hd709-10bit.mkv", "HD, BT.709, 10-bit H.264"),
    ("colour-bt2020.mkv", "BT.2020 SDR, 10-bit HEVC"),
    ("colour-pq.mkv", "HDR10 (PQ, BT.2020, white at 203 cd/m², mastered for 1000)"),
    ("colour-pq-4000.mkv", "HDR10 as above, mastered for 4000 cd/m²"),
    ("colour-hlg.mkv", "HLG (BT.2020, white at 203 cd/m²)"),
]
BOX = (384, 216)


def light(code):
    v = code / 255
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def lab(rgb):
    r, g, b = (light(c) for c in rgb)
    x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047
    y = 0.2126 * r + 0.7152 * g + 0.0722 * b
    z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883
    f = lambda t: t ** (1 / 3) if t > 216 / 24389 else t * 24389 / 27 / 116 + 16 / 116
    return 116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))


def patch_scores(path):
    """Worst ΔE and least chroma kept over the patches of the picture at `path`."""
    picture = numpy.asarray(Image.open(path).convert("RGB")).astype(float)
    height, width = picture.shape[:2]
    worst, least = 0.0, math.inf
    for index, made in enumerate(PATCHES):
        x, y = (index % 3 * 2 + 1) * width // 6, (index // 3 * 2 + 1) * height // 4
        drawn = picture[y - 2:y + 3, x - 2:x + 3].reshape(-1, 3).mean(axis=0)
        a, b = lab(drawn), lab(made)
        worst = max(worst, math.dist(a, b))
        if math.hypot(b[1], b[2]) > 10:
            least = min(least, math.hypot(a[1], a[2]) / math.hypot(b[1], b[2]))
    return worst, least


def line_to_line(path):
    rgb = numpy.asarray(Image.open(path).convert("RGB")).astype(float)
    y = rgb[..., 0] * 0.299 + rgb[..., 1] * 0.587 + rgb[..., 2] * 0.114
    return float(numpy.abs(y[1:-1] - (y[:-2] + y[2:]) / 2).mean())


def draw(tool, mediameta, source, out, box):
    if tool == "mediameta":
        command = [mediameta, "--quiet", "--thumbnail", out, "--size", "%dx%d" % box, "--at", "0", source]
    else:
        command = ["ffmpegthumbnailer", "-i", source, "-o", out, "-s", str(box[0]), "-t", "00:00:00", "-c", "png"]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return out


def medians(path):
    """Median real time in ms of each benchmark in a Google Benchmark JSON file, by name."""
    with open(path) as source:
        runs = json.load(source)["benchmarks"]
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1, "s": 1e3}
    return {run["run_name"].split("/process_time")[0]: run["real_time"] * scale[run["time_unit"]]
            for run in runs if run.get("aggregate_name") == "median"}


def cost_text(times):
    kernel = ["| picture | fitted size | kernel ms |", "|---|---|---:|"]
    for name, value in times.items():
        if name.startswith("colour/"):
            _, transfer, size = name.split("/")
            kernel.append("| %s | %s | %.2f |" % ({"pq": "PQ", "hlg": "HLG", "bt2020": "BT.2020 SDR"}[transfer], size, value))
    thumbnails = ["| file | at | box | GetThumbnail ms | limit ms | difference ms |", "|---|---:|---|---:|---:|---:|"]
    for name, value in times.items():
        if name.startswith("thumb/ours/hdr10"):
            limit = times.get(name.replace("/ours/", "/limit/"))
            _, _, file, at, box = name.split("/")
            if limit is not None:
                thumbnails.append("| %s | %s | %s | %.1f | %.1f | %+.1f |" % (file, at, box, value, limit, value - limit))
    return ["The colour kernel alone (`colour/...` rows: PQ includes building its tone curve for the picture's peak), "
            "median of repetitions:", ""] + kernel + ["", "GetThumbnail on HDR10 against the limit (which scales "
            "to BGRA with swscale's defaults, no tone mapping):", ""] + thumbnails + [""]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fixtures", required=True, help="scripts/make-fixtures.sh's directory")
    parser.add_argument("--mediameta", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--inprocess", help="bench/mediameta_bench.cpp's JSON output, for the cost rows")
    parser.add_argument("--out")
    parser.add_argument("--doc")
    arguments = parser.parse_args()
    os.makedirs(arguments.work, exist_ok=True)
    tools = ["mediameta", "ffmpegthumbnailer"]
    report = {"patches": {}, "combing": {}}
    rows = ["| source | mediameta ΔE | chroma kept | ffmpegthumbnailer ΔE | chroma kept |", "|---|---:|---:|---:|---:|"]
    for name, what in FIXTURES:
        scores = {}
        for tool in tools:
            out = os.path.join(arguments.work, "%s-%s.png" % (name, tool))
            scores[tool] = patch_scores(draw(tool, arguments.mediameta, os.path.join(arguments.fixtures, name), out, BOX))
        report["patches"][name] = scores
        rows.append("| %s | %.1f | %.0f %% | %.1f | %.0f %% |" % (
            what, scores["mediameta"][0], 100 * scores["mediameta"][1], scores["ffmpegthumbnailer"][0],
            100 * scores["ffmpegthumbnailer"][1]))
    for name in ("colour-interlaced.mkv", "colour-progressive.mkv"):
        report["combing"][name] = {
            tool: line_to_line(draw(tool, arguments.mediameta, os.path.join(arguments.fixtures, name),
                                    os.path.join(arguments.work, "%s-%s.png" % (name, tool)), (720, 576)))
            for tool in tools}
    combing = report["combing"]
    rows.append("| 576i interlaced, moving (line-to-line energy; progressive: %.2f) | %.2f | | %.2f | |" % (
        combing["colour-progressive.mkv"]["mediameta"], combing["colour-interlaced.mkv"]["mediameta"],
        combing["colour-interlaced.mkv"]["ffmpegthumbnailer"]))
    text = "\n".join([
        "Worst CIE76 ΔE of the six patch centres against their sRGB colours and the least share of chroma "
        "kept, 384x216 (`mediameta --size 384x216`, `ffmpegthumbnailer -s 384`), first picture:", ""] + rows + [""] +
        (cost_text(medians(arguments.inprocess)) if arguments.inprocess else []))
    publish(arguments, report, text, "colour", "## Colour", before="## Prefilling the thumbnail cache")


if __name__ == "__main__":
    main()
