"""The planning process's peak memory against the size of the tree it walks.

Makes trees of hard links to one small clip (1,000 files a folder; a hidden
copy of it for every 50,000, the walk skipping hidden files), runs
`mediameta --recursive TREE --json-lines --jobs N` on each with the report
thrown away, and samples the parent's VmHWM (its peak resident set, the
workers apart) until it ends. Prints a Markdown table; --out keeps the rows
as JSON."""
import argparse
import json
import os
import shutil
import subprocess
import time


LINKS_A_COPY = 50000  # file systems cap the links of one file (ext4: 65,000)


def make_tree(root, clip, files):
    if os.path.isdir(root) and sum(len(names) for _, _, names in os.walk(root)) == files + 1:
        return
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(os.path.join(root, ".copies"))
    for index in range(files):
        folder = os.path.join(root, "f%04d" % (index // 1000))
        if index % 1000 == 0:
            os.makedirs(folder)
        copy = os.path.join(root, ".copies", "%d.mp4" % (index // LINKS_A_COPY))
        if index % LINKS_A_COPY == 0:
            shutil.copy(clip, copy)
        os.link(copy, os.path.join(folder, "%04d.mp4" % (index % 1000)))


def peak_of_parent(command, tree, jobs, style):
    """Runs the command on the tree; answers (peak KiB, seconds)."""
    start = time.monotonic()
    process = subprocess.Popen([command, "--recursive", tree, style, "--jobs", str(jobs), "--quiet"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = 0
    while process.poll() is None:
        try:
            with open("/proc/%d/status" % process.pid) as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
        except (FileNotFoundError, ProcessLookupError, ValueError):
            pass
        time.sleep(0.02)
    return peak, time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--command", required=True)
    parser.add_argument("--clip", required=True, help="the small clip every file links to")
    parser.add_argument("--work", required=True, help="where the trees go (kept for the next run)")
    parser.add_argument("--files", type=int, nargs="+", default=[1000, 110000])
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--out")
    arguments = parser.parse_args()
    rows = []
    for files in arguments.files:
        tree = os.path.join(arguments.work, "tree%d" % files)
        make_tree(tree, arguments.clip, files)
        for style in ("--json-lines", "--json"):
            peak, seconds = peak_of_parent(arguments.command, tree, arguments.jobs, style)
            rows.append({"files": files, "report": style, "peak_kib": peak, "seconds": round(seconds, 1)})
    print("| files | report | parent's peak RSS | run |")
    print("|---:|---|---:|---:|")
    for row in rows:
        print("| {:,} | `{}` | {:.1f} MiB | {:.1f} s |".format(row["files"], row["report"], row["peak_kib"] / 1024,
                                                              row["seconds"]))
    if arguments.out:
        with open(arguments.out, "w") as out:
            json.dump(rows, out, indent=1)


if __name__ == "__main__":
    main()
