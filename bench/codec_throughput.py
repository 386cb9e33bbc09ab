#!/usr/bin/env python3
"""Codec throughput on 4 KiB sectors beside the zlib, bzip2 and xz command-line tools, in one run over
the same corpus.

Builds bench_CodecThroughput in the given build folder (default build/normal), writes a corpus of
game-like data (localization text, binary records, 16-bit sound, sparse tables, incompressible
blocks), runs our codecs over it sector by sector and times pigz -z (zlib format, one thread),
gzip, bzip2 and xz over the whole file (page cache warm, best of three). The tools see one stream
and may match across sectors; ours code every 4 KiB sector on its own, as the archive does.

usage: bench/codec_throughput.py [build-dir] [size-in-MiB]
"""
import math
import os
import random
import shutil
import struct
import tempfile

from benchrun import MB, arguments, best_of_three, build_benchmark, run_benchmark

build, mib = arguments(4)
WORDS = ["ember", "holt", "sword", "shield", "quest", "Tarnvale", "the", "of", "dragon", "gold",
         "north", "keep", "rune", "stone", "village", "guard", "ancient", "forge", "ash", "winter"]


def text_block(rng, size):
    out = bytearray()
    while len(out) < size:
        words = " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 12)))
        out += f'  <Entry key="Quest_{rng.randint(0, 9999)}" value="{words}"/>\r\n'.encode()
    return bytes(out[:size])


def record_block(rng, size):
    out = bytearray()
    while len(out) < size:
        out += struct.pack("<IfffHH16x", rng.randint(0, 5000), rng.uniform(-100, 100),
                           rng.uniform(-100, 100), rng.uniform(0, 20), rng.randint(0, 15), 0)
    return bytes(out[:size])


def sound_block(rng, size):
    out = bytearray()
    phase = rng.random()
    for i in range(size // 2):
        value = 9000 * math.sin(phase + i * 0.031) + rng.gauss(0, 300)
        out += struct.pack("<h", max(-32768, min(32767, int(value))))
    return bytes(out)


def sparse_block(rng, size):
    out = bytearray(size)
    for _ in range(size // 40):
        out[rng.randrange(size)] = rng.randint(1, 255)
    return bytes(out)


def write_corpus(path):
    rng = random.Random(20261219)
    kinds = [text_block, text_block, record_block, sound_block, sparse_block, lambda r, n: r.randbytes(n)]
    with open(path, "wb") as out:
        for _ in range(mib * 16):
            out.write(rng.choice(kinds)(rng, 1 << 16))


def ours(program, path):
    return [(b["name"].replace("BM_", ""), b["bytes_per_second"] / MB, b.get("ratio"))
            for b in run_benchmark(program, path, "--benchmark_min_time=0.2")]


def peers(path, folder):
    size = os.path.getsize(path)
    tools = [("pigz -z -6 -p 1", ["pigz", "-z", "-6", "-p", "1", "-c"], ["pigz", "-z", "-d", "-c"]),
             ("pigz -z -9 -p 1", ["pigz", "-z", "-9", "-p", "1", "-c"], ["pigz", "-z", "-d", "-c"]),
             ("gzip -6", ["gzip", "-6", "-c"], ["gzip", "-d", "-c"]),
             ("bzip2 -9", ["bzip2", "-9", "-c"], ["bzip2", "-d", "-c"]),
             ("xz -6", ["xz", "-6", "-T1", "-c"], ["xz", "-d", "-c"])]
    rows = []
    for name, pack, unpack in tools:
        if shutil.which(pack[0]) is None:
            continue
        packed = os.path.join(folder, "packed")
        plain = os.path.join(folder, "plain")
        pack_time = best_of_three(pack, path, packed)
        ratio = os.path.getsize(packed) / size
        unpack_time = best_of_three(unpack, packed, plain)
        rows.append((name, size / pack_time / MB, size / unpack_time / MB, ratio))
    return rows


def main():
    program = build_benchmark(build, "bench_CodecThroughput")
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "corpus.bin")
        write_corpus(path)
        results = ours(program, path)
        tools = peers(path, folder)
    print(f"codec throughput over a {mib} MiB corpus (MB/s of plain data, 1 MB = 10^6 bytes)")
    print("ours: each 4 KiB sector on its own through the dispatcher")
    print(f"{'benchmark':36} {'MB/s':>9} {'ratio':>7}")
    for name, rate, ratio in results:
        ratio_text = f"{ratio:7.3f}" if ratio is not None else f"{'-':>7}"
        print(f"{name:36} {rate:9.1f} {ratio_text}")
    print("command-line tools: the whole corpus as one stream")
    print(f"{'tool':36} {'pack':>9} {'unpack':>9} {'ratio':>7}")
    for name, pack, unpack, ratio in tools:
        print(f"{name:36} {pack:9.1f} {unpack:9.1f} {ratio:7.3f}")


if __name__ == "__main__":
    main()
