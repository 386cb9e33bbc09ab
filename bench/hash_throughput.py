#!/usr/bin/env python3
"""Hash throughput beside md5sum and sha1sum, in one run over the same 256 MiB file.

Builds bench_HashThroughput in the given build folder (default build/normal), writes a file of
pseudo-random bytes, runs our MD5, SHA-1, CRC-32 and Adler-32 over it and times md5sum and sha1sum
on it (page cache warm, best of three), then prints one MB/s table.

usage: bench/hash_throughput.py [build-dir] [size-in-MiB]
"""
import os
import random
import shutil
import tempfile

from benchrun import MB, arguments, best_of_three, build_benchmark, run_benchmark

build, mib = arguments(256)


def write_file(path):
    rng = random.Random(20261219)
    with open(path, "wb") as out:
        for _ in range(mib):
            out.write(rng.randbytes(1 << 20))


def ours(program, path):
    names = {"BM_Md5": "MD5", "BM_Sha1": "SHA-1", "BM_Crc32": "CRC-32", "BM_Adler32": "Adler-32"}
    return {names[b["name"]]: b["bytes_per_second"] / MB for b in run_benchmark(program, path)}


def peer(tool, path):
    if shutil.which(tool) is None:
        return None
    return os.path.getsize(path) / best_of_three([tool, path]) / MB


def main():
    program = build_benchmark(build, "bench_HashThroughput")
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
