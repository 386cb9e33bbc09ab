#!/usr/bin/env python3
"""A streamed file read through the streaming file stack beside curl, from one nginx, in one run.

Builds bench_StreamingRead in the build folder (default build/normal), writes a file of random bytes
(default 256 MiB) into a folder that nginx serves (started through tests/support/nginx_server.py), and
measures, best of three runs each:
  - streamed: the file read through the streaming file stack in 1 MiB reads, every byte checked, from
    an empty ".part" file until the last close has stored every chunk;
  - curl: one curl process fetching the same 1 MiB ranges from the same nginx, in order.
The last line is "streamed / curl throughput: R" (the goal is R >= 0.8).

usage: bench/streaming_peers.py [build-dir] [MiB]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LAUNCHER = os.path.join(TOP, "tests", "support", "nginx_server.py")
MIB = 1 << 20
RUNS = 3


def streamed(build, root, data):
    program = os.path.join(build, "bench", "bench_StreamingRead")
    env = dict(os.environ, TARNVALE_STREAM_ROOT=root, TARNVALE_STREAM_DATA=data)
    out = subprocess.run([program, "--benchmark_format=json", "--benchmark_repetitions=%d" % RUNS],
                         env=env, check=True, capture_output=True, text=True).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
    for run in runs:
        if run.get("error_occurred"):
            sys.exit("bench_StreamingRead: " + run.get("error_message", "failed"))
    return max(run["bytes_per_second"] for run in runs)


def curl(url, size, folder):
    config = os.path.join(folder, "ranges.curl")
    # Options end at each "next", so every transfer carries its own.
    groups = ['silent\nfail\nurl = "%s"\nrange = "%d-%d"\noutput = "/dev/null"\n' % (url, offset, min(offset + MIB, size) - 1)
              for offset in range(0, size, MIB)]
    with open(config, "w") as out:
        out.write("next\n".join(groups))
    best = 0.0
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run(["curl", "-K", config], check=True)
        best = max(best, size / (time.perf_counter() - start))
    return best


def main(argv):
    build = os.path.abspath(argv[0]) if len(argv) > 0 else os.path.join(TOP, "build", "normal")
    mib = int(argv[1]) if len(argv) > 1 else 256
    subprocess.run(["bash", os.path.join(TOP, "scripts", "setup")], check=True)
    subprocess.run(["cmake", "--build", build, "--target", "bench_StreamingRead"], check=True,
                   stdout=subprocess.DEVNULL)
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
        ours = streamed(build, folder, data)
        theirs = curl(url, size, folder)
        print("| reader | MB/s |")
        print("|---|---|")
        print("| streamed, 1 MiB reads | %.1f |" % (ours / 1e6))
        print("| curl, the same ranges | %.1f |" % (theirs / 1e6))
        print("streamed / curl throughput: %.2f" % (ours / theirs))
    finally:
        subprocess.run(["python3", LAUNCHER, "stop", state])
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
