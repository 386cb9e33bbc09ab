#!/usr/bin/env python3
"""A streamed file read through the streaming file stack beside curl, from one nginx, in one run.

Builds bench_StreamingRead in the build folder (default build/normal), writes a file of random bytes
(default 256 MiB) into a folder that nginx serves (started through tests/support/nginx_server.py), and
measures in five rounds, each one run of:
  - streamed: the file read through the streaming file stack in 1 MiB reads, every byte checked, from
    an empty ".part" file until the last close has stored every chunk;
  - curl: one curl process fetching the same 1 MiB ranges from the same nginx, in order.
The two runs of a round follow each other, so that both meet the machine in the same state; the
rounds' ratios vary with it. The last line is "streamed / curl throughput: R", the median of the
rounds' ratios (the goal is R >= 0.8).

usage: bench/streaming_peers.py [build-dir] [MiB]
"""
import json
import os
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


def streamed(build, root, data):
    program = os.path.join(build, "bench", "bench_StreamingRead")
    env = dict(os.environ, TARNVALE_STREAM_ROOT=root, TARNVALE_STREAM_DATA=data)
    out = subprocess.run([program, "--benchmark_format=json"], env=env, check=True, capture_output=True,
                         text=True).stdout
    run = json.loads(out)["benchmarks"][0]
    if run.get("error_occurred"):
        sys.exit("bench_StreamingRead: " + run.get("error_message", "failed"))
    return run["bytes_per_second"]


def curl_config(url, size, folder):
    config = os.path.join(folder, "ranges.curl")
    # Options end at each "next", so every transfer carries its own.
    groups = ['silent\nfail\nurl = "%s"\nrange = "%d-%d"\noutput = "/dev/null"\n' % (url, offset, min(offset + MIB, size) - 1)
              for offset in range(0, size, MIB)]
    with open(config, "w") as out:
        out.write("next\n".join(groups))
    return config


def curl(config, size):
    start = time.perf_counter()
    subprocess.run(["curl", "-K", config], check=True)
    return size / (time.perf_counter() - start)


def main(argv):
    build = os.path.abspath(argv[0]) if len(argv) > 0 else os.path.join(TOP, "build", "normal")
    mib = int(argv[1]) if len(argv) > 1 else 256
    subprocess.run(["bash", os.path.join(TOP, "scripts", "setup")], check=True)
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
        config = curl_config(url, size, folder)
        print("| round | streamed, 1 MiB reads (MB/s) | curl, the same ranges (MB/s) | ratio |")
        print("|---|---|---|---|")
        ratios = []
        for number in range(1, ROUNDS + 1):
            ours = streamed(build, folder, data)
            theirs = curl(config, size)
            ratios.append(ours / theirs)
            print("| %d | %.1f | %.1f | %.2f |" % (number, ours / 1e6, theirs / 1e6, ratios[-1]), flush=True)
        print("streamed / curl throughput: %.2f" % statistics.median(ratios))
    finally:
        subprocess.run(["python3", LAUNCHER, "stop", state])
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
