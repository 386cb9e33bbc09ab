#!/usr/bin/env python3
"""A streamed file read through the streaming file stack beside curl, from one nginx, in one run.

Builds bench_StreamingRead in the build folder (default build/normal, configured when missing; a folder
that is no CMake build is used as it is), writes a file of random bytes (default 256 MiB) into a folder that nginx serves
(started through tests/support/nginx_server.py), and measures in five rounds, each one run of:
  - streamed, in order: the file read through the streaming file stack in 1 MiB reads from its start
    to its end, every byte checked, from an empty ".part" file until the last close has stored every
    chunk;
  - curl, in order: one curl process fetching the same 1 MiB ranges from the same nginx, in order;
  - streamed and curl again, with the 1 MiB ranges in a shuffled order (the same for both).
The runs of a round follow each other, so that they meet the machine in the same state; the rounds'
ratios vary with it. Then, from the storage's counters, where the streamed reads' time went (medians
of the rounds, in milliseconds): downloads the readers made or waited for, copies into their buffers,
waits for the storage lock, the last close, and waits for the writer's backlog. The last two lines are
"streamed / curl throughput, in order: R" and "..., shuffled ranges: R", medians of the rounds'
ratios (goals: R >= 1.0 in order, >= 0.8 shuffled). The load of the machine is printed before and after.

usage: bench/streaming_peers.py [build-dir] [MiB]
"""
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from benchrun import build_target

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LAUNCHER = os.path.join(TOP, "tests", "support", "nginx_server.py")
MIB = 1 << 20
ROUNDS = 5
COUNTERS = [("reads_ms", "reads, all"), ("download_wait_ms", "download wait"), ("copy_ms", "copy"),
            ("lock_wait_ms", "lock wait"), ("close_ms", "close"), ("backlog_wait_ms", "backlog wait"),
            ("write_ms", "the writer's writes"),
            ("peak_backlog_mib", "peak backlog (MiB)"), ("reader_mib", "fetched by the reader (MiB)"),
            ("ahead_mib", "fetched ahead (MiB)")]


def load():
    with open("/proc/loadavg") as average:
        return " ".join(average.read().split()[:3])


def streamed(build, root, data, order):
    program = os.path.join(build, "bench", "bench_StreamingRead")
    env = dict(os.environ, TARNVALE_STREAM_ROOT=root, TARNVALE_STREAM_DATA=data)
    if order:
        env["TARNVALE_STREAM_ORDER"] = order
    out = subprocess.run([program, "--benchmark_format=json"], env=env, check=True, capture_output=True,
                         text=True).stdout
    run = json.loads(out)["benchmarks"][0]
    if run.get("error_occurred"):
        sys.exit("bench_StreamingRead: " + run.get("error_message", "failed"))
    return run["bytes_per_second"], {name: run[name] for name, _ in COUNTERS if name in run}


def curl_config(url, size, offsets, path):
    # Options end at each "next", so every transfer carries its own.
    groups = ['silent\nfail\nurl = "%s"\nrange = "%d-%d"\noutput = "/dev/null"\n' % (url, offset, min(offset + MIB, size) - 1)
              for offset in offsets]
    with open(path, "w") as out:
        out.write("next\n".join(groups))
    return path


def curl(config, size):
    start = time.perf_counter()
    subprocess.run(["curl", "-K", config], check=True)
    return size / (time.perf_counter() - start)


def main(argv):
    build = os.path.abspath(argv[0]) if len(argv) > 0 else os.path.join(TOP, "build", "normal")
    mib = int(argv[1]) if len(argv) > 1 else 256
    subprocess.run(["bash", os.path.join(TOP, "scripts", "setup")], check=True)
    # A missing folder is configured and built (a fresh clone); one that is no CMake build is used as it is.
    if os.path.exists(os.path.join(build, "CMakeCache.txt")) or not os.path.exists(build):
        build_target(build, "bench_StreamingRead")
    folder = tempfile.mkdtemp(prefix="tarnvale-stream-bench-")
    state = os.path.join(folder, "nginx")
    try:
        server = os.path.join(folder, "server")
        os.makedirs(os.path.join(server, "Data"))
        os.makedirs(os.path.join(folder, "Game", "Data"))
        data = os.path.join(server, "Data", "stream.bin")
        size = mib * MIB
        with open(data, "wb") as out:
            for _ in range(mib):
                out.write(os.urandom(MIB))
        port = subprocess.run(["python3", LAUNCHER, "start", server, state, "--watch", str(os.getpid())],
                              check=True, capture_output=True, text=True).stdout.strip()
        url = "http://127.0.0.1:%s/Data/stream.bin" % port
        with open(os.path.join(folder, "Game", "Ebh.mfil"), "w") as out:
            out.write("source=http://127.0.0.1:%s/\nData/stream.bin;%d;src;0\n" % (port, size))
        in_order = list(range(0, size, MIB))
        shuffled = list(in_order)
        random.Random(52).shuffle(shuffled)
        order = os.path.join(folder, "order.txt")
        with open(order, "w") as out:
            out.write("".join("%d\n" % offset for offset in shuffled))
        ways = [("in order", None, curl_config(url, size, in_order, os.path.join(folder, "in-order.curl"))),
                ("shuffled ranges", order, curl_config(url, size, shuffled, os.path.join(folder, "shuffled.curl")))]
        print("load average at the start: %s" % load())
        print("| round | reads | streamed, 1 MiB reads (MB/s) | curl, the same ranges (MB/s) | ratio |")
        print("|---|---|---|---|---|")
        ratios = {name: [] for name, _, _ in ways}
        counters = {name: [] for name, _, _ in ways}
        for number in range(1, ROUNDS + 1):
            for name, offsets, config in ways:
                ours, kept = streamed(build, folder, data, offsets)
                theirs = curl(config, size)
                ratios[name].append(ours / theirs)
                counters[name].append(kept)
                print("| %d | %s | %.1f | %.1f | %.2f |" % (number, name, ours / 1e6, theirs / 1e6, ratios[name][-1]),
                      flush=True)
        print("load average at the end: %s" % load())
        print()
        print("| where the streamed time went (median of the rounds) | %s |" % " | ".join(name for name, _, _ in ways))
        print("|---|" + "---|" * len(ways))
        for key, label in COUNTERS:
            values = []
            for name, _, _ in ways:
                seen = [kept[key] for kept in counters[name] if key in kept]
                values.append("%.1f" % statistics.median(seen) if seen else "-")
            print("| %s | %s |" % (label, " | ".join(values)))
        print()
        for name, _, _ in ways:
            print("streamed / curl throughput, %s: %.2f" % (name, statistics.median(ratios[name])))
    finally:
        subprocess.run(["python3", LAUNCHER, "stop", state])
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
