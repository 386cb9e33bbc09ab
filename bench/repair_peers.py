#!/usr/bin/env python3
"""An archive with damaged sectors read through repair beside a whole re-download with curl, from one
nginx sending at a home connection's rate, in one run.

Builds bench_RepairRead in the build folder (default build/normal), which writes an archive holding one
file (default 256 MiB of text that compresses) with zlib sectors, checksum tables and MD5s, a copy of it
with 64 damaged sectors (in pairs with one intact sector between), and the repair server's index and
condensed data; nginx (started through tests/support/nginx_server.py, every answer limited to RATE bytes
a second, default 50m) serves the intact archive and the repair files. Measured, best of three:
  - repair: the damaged copy read in 1 MiB reads with the repair server set, from an empty repair cache,
    every byte checked;
  - re-download: curl fetching the intact archive whole from the same nginx, then the intact copy read
    the same way.
Beside each time, the bytes and requests that nginx answered for one run (from its access log). The last
lines are "repair / re-download time: R" (below 1 means that repairing is the quicker way; the goal is
R < 0.3) and "repair fetches / archive bytes: F %" (the goal is F < 2). The load average is printed too.

usage: bench/repair_peers.py [build-dir] [MiB] [RATE]
"""
import filecmp
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from benchrun import build_target

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LAUNCHER = os.path.join(TOP, "tests", "support", "nginx_server.py")
RUNS = 3


def bench(program, env, name, runs):
    """The best real time in seconds of one benchmark of bench_RepairRead."""
    out = subprocess.run([program, "--benchmark_format=json", "--benchmark_filter=^%s/" % name,
                          "--benchmark_repetitions=%d" % runs],
                         env=env, check=True, capture_output=True, text=True).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
    if not runs:
        sys.exit("bench_RepairRead: %s did not run" % name)
    for run in runs:
        if run.get("error_occurred"):
            sys.exit("bench_RepairRead: " + run.get("error_message", "failed"))
    return min(run["real_time"] for run in runs) / 1000.0


def load():
    with open("/proc/loadavg") as average:
        return " ".join(average.read().split()[:3])


def answered(log, since):
    """Bytes and requests that nginx answered after the first `since` lines of its access log."""
    with open(log) as lines:
        entries = [line.split() for line in lines][since:]
    return sum(int(entry[-2]) for entry in entries), len(entries)


def log_lines(log):
    with open(log) as lines:
        return sum(1 for _ in lines)


def main(argv):
    build = os.path.abspath(argv[0]) if len(argv) > 0 else os.path.join(TOP, "build", "normal")
    mib = int(argv[1]) if len(argv) > 1 else 256
    rate = argv[2] if len(argv) > 2 else "50m"
    subprocess.run(["bash", os.path.join(TOP, "scripts", "setup")], check=True)
    build_target(build, "bench_RepairRead")
    program = os.path.join(build, "bench", "bench_RepairRead")
    folder = tempfile.mkdtemp(prefix="tarnvale-repair-bench-")
    state = os.path.join(folder, "nginx")
    try:
        server = os.path.join(folder, "server")
        os.makedirs(server)
        port = subprocess.run(["python3", LAUNCHER, "start", server, state, "--watch", str(os.getpid()),
                               "--limit-rate", rate], check=True, capture_output=True, text=True).stdout.strip()
        log = os.path.join(state, "access.log")
        print("load average at the start: %s; nginx limit_rate %s" % (load(), rate))
        env = dict(os.environ, TARNVALE_REPAIR_ROOT=folder, TARNVALE_REPAIR_SERVER="127.0.0.1:" + port,
                   TARNVALE_REPAIR_MIB=str(mib))
        bench(program, env, "BM_Prepare", 1)
        before = log_lines(log)
        repair = bench(program, env, "BM_RepairedRead", RUNS)
        repair_bytes, repair_requests = answered(log, before)
        before = log_lines(log)
        copy = os.path.join(folder, "Game", "Data", "copy.ruz")
        url = "http://127.0.0.1:%s/Data/big.ruz" % port
        download = None
        for _ in range(RUNS):
            start = time.perf_counter()
            subprocess.run(["curl", "--silent", "--fail", "--output", copy, url], check=True)
            elapsed = time.perf_counter() - start
            download = elapsed if download is None else min(download, elapsed)
        download_bytes, download_requests = answered(log, before)
        if not filecmp.cmp(copy, os.path.join(server, "Data", "big.ruz"), shallow=False):
            sys.exit("curl delivered other bytes")
        intact = bench(program, env, "BM_IntactRead", RUNS)
        archive = os.path.getsize(copy)
        print("| way | seconds | bytes fetched (one run) | requests (one run) |")
        print("|---|---|---|---|")
        print("| repair: damaged copy read through repair | %.2f | %d | %d |"
              % (repair, repair_bytes // RUNS, repair_requests // RUNS))
        print("| re-download: curl, whole archive | %.2f | %d | %d |"
              % (download, download_bytes // RUNS, download_requests // RUNS))
        print("| re-download: intact copy read | %.2f | 0 | 0 |" % intact)
        print("load average at the end: %s" % load())
        print("repair / re-download time: %.2f" % (repair / (download + intact)))
        print("repair fetches / archive bytes: %.3f %%" % (100.0 * repair_bytes / RUNS / archive))
    finally:
        subprocess.run(["python3", LAUNCHER, "stop", state])
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
