#!/usr/bin/python3
"""Metadata and one thumbnail per file over the 200-file batch, from Python and beside the tools.

Every run reads the same files and writes one PNG per file with a picture
(box 320x240 at a tenth of the length): the mediameta package serially, over
a ThreadPoolExecutor with one thread per core and over a Dask local cluster
of one single-threaded worker process per core (started before the clock);
the mediameta command with --jobs; ffprobe then ffmpeg as subprocesses, one
file per core at a time; PyAV (python3-av) over the same thread pool. Each
run once untimed, then rounds in rotating order; medians.

Run with Debian's /usr/bin/python3 and the package on PYTHONPATH (scripts/bench.sh
sets it up). Writes a Markdown table to stdout and the measurements as JSON to --out.
"""
import argparse
import concurrent.futures
import json
import multiprocessing
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peers import MEDIA_SET  # noqa: E402  (the benchmark set's files, in order)

BOX = (320, 240)


def with_package(path, out_dir):
    import mediameta  # here: bench/report.py imports this file for its table alone
    with mediameta.open(path) as media:
        record = {"format": media.format, "video": media.video_size, "audio": media.has_audio,
                  "length": media.length, "tags": media.all_tags()}
        thumbnail = media.thumbnail(at=record["length"] // 10, size=BOX)
        if thumbnail:
            thumbnail.save(os.path.join(out_dir, os.path.basename(path) + ".png"))
    return record


def with_ffprobe(path, out_dir):
    probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-of", "json", "-show_format", "-show_streams",
                                       path], check=True, capture_output=True).stdout)
    videos = [stream for stream in probe["streams"] if stream["codec_type"] == "video"]
    if videos:
        cover = videos[0].get("disposition", {}).get("attached_pic") == 1
        seek = [] if cover else ["-ss", str(int(float(probe["format"]["duration"]) // 10))]
        fitted = "scale=%d:%d:force_original_aspect_ratio=decrease" % BOX
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", *seek, "-i", path, "-frames:v", "1",
                        "-vf", fitted, os.path.join(out_dir, os.path.basename(path) + ".png")], check=True)
    return probe


def with_pyav(path, out_dir):
    import av
    with av.open(path) as container:
        record = {"format": container.format.name, "tags": dict(container.metadata),
                  "streams": [(stream.type, dict(stream.metadata)) for stream in container.streams]}
        if container.streams.video:
            stream = container.streams.video[0]
            stream.thread_type = "SLICE"
            # A cover picture comes once, at the start: a seek past it finds nothing, so start over.
            for target in ([container.duration // 10] if container.duration else []) + [0]:
                container.seek(target)
                frame = next(container.decode(stream), None)
                if frame:
                    scale = min(BOX[0] / frame.width, BOX[1] / frame.height)
                    frame.to_image(width=max(1, int(frame.width * scale)),
                                   height=max(1, int(frame.height * scale))).save(
                        os.path.join(out_dir, os.path.basename(path) + ".png"))
                    break
    return record


def threads(function, cores):
    def run(paths, out_dir):
        with concurrent.futures.ThreadPoolExecutor(cores) as pool:
            return list(pool.map(function, paths, [out_dir] * len(paths)))
    return run


def pyav_threads(paths, out_dir, cores):
    threads(with_pyav, cores)(paths, out_dir)


def pyav_version():
    try:
        import av
    except ImportError:
        return None
    return av.__version__


def in_process(pool, function, *extra):
    return lambda paths, out_dir: pool.submit(function, paths, out_dir, *extra).result()


def serial(function):
    return lambda paths, out_dir: [function(path, out_dir) for path in paths]


def on_dask(client):
    def run(paths, out_dir):
        return client.gather(client.map(with_package, paths, [out_dir] * len(paths), pure=False))
    return run


def command(mediameta, cores):
    def run(paths, out_dir):
        subprocess.run([mediameta, "--quiet", "--json", "--size", "%dx%d" % BOX, "--at", "10%", "--jobs", str(cores),
                        "--out-dir", out_dir, *paths], check=False, stdout=subprocess.DEVNULL)
    return run


def batch(media, work, count):
    """`count` links named NNN_<file> to the set's files in turn, as the peers' batch."""
    folder = os.path.join(work, "batch")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    paths = []
    for index in range(count):
        name = MEDIA_SET[index % len(MEDIA_SET)]
        paths.append(os.path.join(folder, "%03d_%s" % (index, name)))
        os.symlink(os.path.abspath(os.path.join(media, name)), paths[-1])
    return paths


def measure(run, paths, out_dir):
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    start = time.perf_counter()
    run(paths, out_dir)
    wall = time.perf_counter() - start
    return {"wall": wall, "written": len(os.listdir(out_dir))}


def markdown(report):
    runs = report["runs"]
    base = runs.get("mediameta --jobs %d" % report["cores"])
    serial_wall = runs["package, serial"]["wall"]
    lines = ["### Python: metadata + one thumbnail per file, %d files (median of %d rounds)" % (
                 report["files"], report["rounds"]), "",
             "| run | wall s | files/s | × `mediameta --jobs %d` | × package serial | thumbnails |" % report["cores"],
             "|---|---:|---:|---:|---:|---:|"]
    for name, run in runs.items():
        lines.append("| %s | %.2f | %.1f | %s | %.2f× | %d |" % (
            name, run["wall"], report["files"] / run["wall"], "%.2f×" % (run["wall"] / base["wall"]) if base else "",
            run["wall"] / serial_wall, run["written"]))
    lines += ["", "%d cores; Dask's local cluster took %.1f s to start (not counted); PyAV: %s." % (
        report["cores"], report["dask_start"], report["pyav"]), ""]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--media", required=True, help="the benchmark set (scripts/make-bench-media.sh)")
    parser.add_argument("--mediameta", required=True, help="the mediameta command")
    parser.add_argument("--work", required=True, help="scratch directory")
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--out", help="write the measurements here as JSON")
    arguments = parser.parse_args()
    # The library's diagnostic lines go to standard output, in this process and in the workers it
    # starts: keep them out of the table, as the tools' output is kept out of their timings.
    table = os.fdopen(os.dup(1), "w")
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    os.close(devnull)
    cores = len(os.sched_getaffinity(0))
    paths = batch(arguments.media, os.path.abspath(arguments.work), arguments.files)
    out_dir = os.path.join(os.path.abspath(arguments.work), "out")

    from dask.distributed import Client, LocalCluster
    start = time.perf_counter()
    cluster = LocalCluster(n_workers=cores, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address=None)
    client = Client(cluster)
    dask_start = time.perf_counter() - start
    runs = {"package, serial": serial(with_package),
            "package, %d threads" % cores: threads(with_package, cores),
            "package, Dask local cluster (%d processes)" % cores: on_dask(client),
            "mediameta --jobs %d" % cores: command(os.path.abspath(arguments.mediameta), cores),
            "ffprobe + ffmpeg subprocesses, %d at a time" % cores: threads(with_ffprobe, cores)}
    # PyAV routes FFmpeg's log through a callback that takes the GIL, in the whole process that
    # imports it (the FFmpeg libraries are shared with mediameta's): it runs in a process of its own.
    pyav_pool = concurrent.futures.ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("spawn"))
    version = pyav_pool.submit(pyav_version).result()
    if version:
        pyav = "python3-av %s, decoder slice threads" % version
        runs["PyAV, %d threads" % cores] = in_process(pyav_pool, pyav_threads, cores)
    else:
        pyav = "not installed"
    try:
        samples = {name: [] for name in runs}
        names = list(runs)
        for name in names:
            print("warming up: %s" % name, file=sys.stderr)
            measure(runs[name], paths, out_dir)
        for round_index in range(arguments.rounds):
            shift = round_index % len(names)
            for name in names[shift:] + names[:shift]:
                samples[name].append(measure(runs[name], paths, out_dir))
    finally:
        client.close()
        cluster.close()
        pyav_pool.shutdown()
    report = {"files": len(paths), "rounds": arguments.rounds, "cores": cores, "dask_start": dask_start, "pyav": pyav,
              "runs": {name: {key: statistics.median(sample[key] for sample in samples[name]) for key in ("wall",
                                                                                                          "written")}
                       for name in names}}
    print(markdown(report), file=table)
    if arguments.out:
        with open(arguments.out, "w") as out:
            json.dump(report, out, indent=1)


if __name__ == "__main__":
    main()
