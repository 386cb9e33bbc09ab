#!/usr/bin/env python3
"""End-to-end patch benchmark: ebh-updater on a large fixture game beside cp of what it wrote.

usage: bench/update_peers.py [--build DIR] [--size-mib N] [--work DIR]

Builds nothing itself: DIR (default build/demo, as scripts/demo leaves it) must hold ebh-updater
trusting the test keys and fixture-game. Writes a fixture game of about N MiB (default 1024) whose
patch rebuilds large archives and patches large files, times one unattended run of the program, and
then times cp of the files that run wrote (their new versions, same sizes, on the same disk). The last
line reads "patch / copy time: R, peak RSS: N MiB".
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def tree_lines(path):
    with open(path) as f:
        return [line.rstrip("\n") for line in f]


def written_files(before, expected):
    """Paths of the game (plain files and archives) whose content the install changed or added."""
    def by_path(lines):
        entries = {}
        for line in lines:
            kind, rest = line[0], line[2:]
            if kind == "F":
                digest, path = rest.split(" ", 1)
                entries[path] = entries.get(path, "") + digest
            elif kind in "MD":
                path = rest.split(" ", 1)[1].split(" : ")[0] if kind == "M" else rest.split(" : ")[0]
                entries[path] = entries.get(path, "") + line
            elif kind == "P":
                entries[rest] = "present"
        return entries
    old, new = by_path(before), by_path(expected)
    return sorted(path for path, content in new.items() if old.get(path) != content and content != "present")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(TOP, "build", "demo"))
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--work", default=None, help="folder for the game (default: a temporary one)")
    args = parser.parse_args()
    updater = os.path.join(args.build, "installer", "app", "ebh-updater")
    tool = os.path.join(args.build, "tests", "fixture-game")
    keys = os.path.join(args.build, "test-signature-keys.txt")
    for needed in (updater, tool, keys):
        if not os.path.exists(needed):
            sys.exit(f"{needed} is missing: run scripts/demo first")

    work = tempfile.mkdtemp(dir=args.work)
    try:
        subprocess.run([tool, "write", work, "--keys", keys, "--size-mib", str(args.size_mib)], check=True)
        game = os.path.join(work, "game")
        environment = dict(os.environ, TARNVALE_DRIVE_C=os.path.join(work, "drive-c"))
        # The program runs under a small watcher of its own, so that the peak RSS is the program's alone.
        watcher = ("import resource, subprocess, sys, time\n"
                   "started = time.monotonic()\n"
                   "status = subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,"
                   " stderr=open('errors.txt', 'wb')).returncode\n"
                   "print(status, time.monotonic() - started, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n")
        run = subprocess.run([sys.executable, "-c", watcher, updater, f"--path={game}/ebh-updater", "--skippostlaunch=1"],
                             env=environment, cwd=work, capture_output=True, text=True, check=True)
        status, patch_time, peak_kib = run.stdout.split()
        patch_time, peak_mib = float(patch_time), int(peak_kib) / 1024
        if status != "0":
            with open(os.path.join(work, "errors.txt"), errors="replace") as errors:
                sys.exit("ebh-updater failed:\n" + errors.read()[-2000:])
        subprocess.run([tool, "check", game, os.path.join(work, "expected.txt")], check=True)

        written = written_files(tree_lines(os.path.join(work, "before.txt")),
                                tree_lines(os.path.join(work, "expected.txt")))
        copies = os.path.join(work, "copies")
        os.makedirs(copies)
        sources = [os.path.join(game, *path.split("\\")) for path in written]
        total = sum(os.path.getsize(source) for source in sources)
        started = time.monotonic()
        for index, source in enumerate(sources):
            subprocess.run(["cp", source, os.path.join(copies, str(index))], check=True)
        subprocess.run(["sync"], check=True)
        copy_time = time.monotonic() - started
        print(f"files written: {len(written)}, {total / 2**20:.0f} MiB; patch {patch_time:.2f} s, cp {copy_time:.2f} s")
        print(f"patch / copy time: {patch_time / copy_time:.2f}, peak RSS: {peak_mib:.0f} MiB")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
