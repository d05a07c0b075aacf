"""The Dask example on a local cluster of two worker processes gives the serial run's records."""
import filecmp
import json
import os
import subprocess
import sys

from conftest import fixture

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "python", "examples", "collection.py")
# A dozen: video, audio only, a cover, turned and anamorphic pictures, one the library cannot open.
NAMES = ["tagged.mkv", "audio.m4a", "cover.mp3", "cover.flac", "portrait.mp4", "clip.ts", "raw.h264",
         "rotate90.mp4", "anamorphic.mp4", "oddtags.mkv", "threetracks.mkv", "nodecoder.mkv"]


def collect(tmp_path, run, *options):
    out, thumbnails = tmp_path / (run + ".jsonl"), tmp_path / run
    result = subprocess.run([sys.executable, EXAMPLE, *map(fixture, NAMES), "--out", str(out), "--thumbnails",
                             str(thumbnails), *options], env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"),
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=300)
    # nodecoder.mkv fails; the run goes on and says so in its status.
    assert result.returncode == 1 and "12 files, 1 failed" in result.stderr, result.stderr[-3000:]
    with open(out, encoding="utf-8") as lines:
        return [json.loads(line) for line in lines], thumbnails


def test_local_cluster_gives_the_serial_records(tmp_path):
    serial, serial_thumbnails = collect(tmp_path, "serial", "--serial")
    cluster, cluster_thumbnails = collect(tmp_path, "cluster", "--workers", "2")
    assert [record["path"] for record in serial] == list(map(fixture, NAMES))
    assert cluster == serial
    by_name = {os.path.basename(record["path"]): record for record in serial}
    assert by_name["nodecoder.mkv"]["error"] and by_name["audio.m4a"]["thumbnail"] is None
    assert by_name["tagged.mkv"]["tags"]["container"]["title"] == "Test pattern"
    names = sorted(record["thumbnail"] for record in serial if record.get("thumbnail"))
    assert len(names) == 10 and sorted(os.listdir(cluster_thumbnails)) == names
    assert filecmp.cmpfiles(serial_thumbnails, cluster_thumbnails, names, shallow=False)[0] == names
