#!/usr/bin/env python3
"""Hash throughput beside md5sum and sha1sum, in one run over the same 256 MiB file.

Builds bench_HashThroughput in the given build folder (default build/normal), writes a file of
pseudo-random bytes, runs our MD5, SHA-1, CRC-32 and Adler-32 over it and times md5sum and sha1sum
on it (page cache warm, best of three), then prints one MB/s table.

usage: bench/hash_throughput.py [build-dir] [size-in-MiB]
"""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(top, "build", "normal")
mib = int(sys.argv[2]) if len(sys.argv) > 2 else 256
MB = 1e6


def build_benchmark():
    if not os.path.exists(os.path.join(build, "build.ninja")):
        subprocess.run(["cmake", "-S", top, "-B", build, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", "bench_HashThroughput", "-j3"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build, "bench", "bench_HashThroughput")


def write_file(path):
    rng = random.Random(20261219)
    with open(path, "wb") as out:
        for _ in range(mib):
            out.write(rng.randbytes(1 << 20))


def ours(program, path):
    env = dict(os.environ, TARNVALE_BENCH_FILE=path)
    result = subprocess.run([program, "--benchmark_format=json"], env=env, check=True,
                            capture_output=True, text=True)
    names = {"BM_Md5": "MD5", "BM_Sha1": "SHA-1", "BM_Crc32": "CRC-32", "BM_Adler32": "Adler-32"}
    return {names[b["name"]]: b["bytes_per_second"] / MB for b in json.loads(result.stdout)["benchmarks"]}


def peer(tool, path):
    if shutil.which(tool) is None:
        return None
    best = None
    for _ in range(3):
        start = time.perf_counter()
        subprocess.run([tool, path], check=True, stdout=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return os.path.getsize(path) / best / MB


def main():
    program = build_benchmark()
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "input.bin")
        write_file(path)
        rates = ours(program, path)
        peers = {"MD5": ("md5sum", peer("md5sum", path)), "SHA-1": ("sha1sum", peer("sha1sum", path))}
    print(f"hash throughput over {mib} MiB (MB/s, 1 MB = 10^6 bytes)")
    print(f"{'algorithm':10} {'ours':>10} {'peer':>10}  peer tool")
    for name in ("MD5", "SHA-1", "CRC-32", "Adler-32"):
        tool, rate = peers.get(name, ("-", None))
        peer_text = f"{rate:10.0f}" if rate is not None else f"{'-':>10}"
        print(f"{name:10} {rates[name]:10.0f} {peer_text}  {tool}")


if __name__ == "__main__":
    main()
