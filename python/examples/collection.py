#!/usr/bin/python3
"""Describes a collection of media files on a Dask cluster, into one JSON Lines file.

    /usr/bin/python3 collection.py ~/Videos --out videos.jsonl --thumbnails thumbs
    /usr/bin/python3 collection.py --scheduler tcp://10.0.0.5:8786 --out all.jsonl paths...

Each task opens one file and returns a plain dict (describe); a file that
fails gives a record with "error", and the run goes on. Records come in the
order of the paths (folders are walked, sorted). Without --scheduler a local
cluster of one single-threaded worker process per core is started on
127.0.0.1; --serial runs the same function in this process without Dask.
Every worker must be able to import mediameta and read the paths as given.
The library's diagnostic lines go to the workers' standard output.
"""
import argparse
import hashlib
import json
import os
import sys

import mediameta


def describe(path, thumbnails=None, at=None, size=(320, 180)):
    """One file's record: what mediameta reads from it, and the name of its thumbnail in the
    folder `thumbnails` when one is asked for and there is a picture (at `at` seconds; default
    a tenth of the length). Texts are str with surrogate escapes (see mediameta)."""
    record = {"path": os.fsdecode(path)}
    try:
        with mediameta.open(path) as media:
            length = media.length
            record.update(format=media.format, has_video=media.has_video, has_audio=media.has_audio,
                          video_size=media.video_size, length=length, tags=media.all_tags())
            if thumbnails is not None:
                thumbnail = media.thumbnail(at=length // 10 if at is None else at, size=size)
                record["thumbnail"] = thumbnail and write_thumbnail(thumbnail, thumbnails, path)
    except mediameta.OpenError as error:
        record["error"] = error.strerror
    return record


def write_thumbnail(thumbnail, folder, path):
    """Writes the PNG as FOLDER/<digest of the path>.png, replacing a regular file of that name
    but never writing through a link put there; returns the name."""
    name = hashlib.sha256(os.fsencode(path)).hexdigest()[:24] + ".png"
    flags = os.O_WRONLY | os.O_CREAT | os.O_TRUNC | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_BINARY", 0)
    descriptor = os.open(os.path.join(folder, name), flags, 0o644)
    with os.fdopen(descriptor, "wb") as out:
        thumbnail.save(out, format="png")
    return name


def media_paths(arguments):
    """The files named, and every file below the folders named, in sorted order."""
    paths = []
    for argument in arguments:
        if os.path.isdir(argument):
            for root, folders, files in os.walk(argument):
                folders.sort()
                paths.extend(os.path.join(root, name) for name in sorted(files))
        else:
            paths.append(argument)
    return paths


def collect(paths, out, client=None, **options):
    """Describes every path (on the Dask client's cluster, else serially) and writes the records
    to `out` as JSON Lines; returns how many failed."""
    if client is None:
        records = [describe(path, **options) for path in paths]
    else:
        import dask.bag
        bag = dask.bag.from_sequence(paths, npartitions=max(1, min(len(paths), 4 * workers(client))))
        records = bag.map(describe, **options).compute(scheduler=client)
    with open(out, "w", encoding="utf-8") as lines:
        for record in records:
            lines.write(json.dumps(record) + "\n")
    return sum("error" in record for record in records)


def workers(client):
    return max(1, sum(client.nthreads().values()))


def cores():
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("paths", nargs="+", help="media files and folders")
    parser.add_argument("--out", required=True, help="the JSON Lines file to write")
    parser.add_argument("--thumbnails", help="a folder for one PNG thumbnail per file")
    parser.add_argument("--size", default="320x180", help="thumbnail box WxH (default 320x180)")
    parser.add_argument("--at", type=int, help="thumbnail time in seconds (default: a tenth of the length)")
    parser.add_argument("--scheduler", help="a Dask scheduler's address (default: a local cluster)")
    parser.add_argument("--workers", type=int, default=cores(),
                        help="local cluster: worker processes (default: one per core)")
    parser.add_argument("--serial", action="store_true", help="no Dask: one file after the other here")
    arguments = parser.parse_args()
    size = tuple(int(side) for side in arguments.size.split("x"))
    if arguments.thumbnails:
        os.makedirs(arguments.thumbnails, exist_ok=True)
    options = {"thumbnails": arguments.thumbnails and os.path.abspath(arguments.thumbnails), "at": arguments.at,
               "size": size}
    paths = media_paths(arguments.paths)
    if arguments.serial:
        failed = collect(paths, arguments.out, **options)
    else:
        from dask.distributed import Client, LocalCluster
        if arguments.scheduler:
            cluster = None
            client = Client(arguments.scheduler)
        else:
            cluster = LocalCluster(n_workers=arguments.workers, threads_per_worker=1, processes=True,
                                   host="127.0.0.1", dashboard_address=None)
            client = Client(cluster)
        try:
            failed = collect(paths, arguments.out, client, **options)
        finally:
            client.close()
            if cluster is not None:
                cluster.close()
    print("%d files, %d failed: %s" % (len(paths), failed, arguments.out), file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
