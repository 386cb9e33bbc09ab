#!/usr/bin/env python3
"""The archive library, through the ruz tool, beside the usual compressors, in one run over one data set.

Builds the ruz tool in the given build folder (default build/normal, configured when missing), gathers
a data set of real files (the first files of /usr/lib and /usr/share in name order, up to the given size, copied into a tree),
and measures on the same data, page cache warm:
  - creation: ruz create with zlib, bzip2 and lzma against tar piped into pigz, gzip, bzip2 and xz;
  - extraction of everything: ruz extract against the matching decompressor piped into tar -x;
  - random access: ruz extract of single files chosen at random against tar extracting one member
    (which has to decompress the stream up to it).
Prints a Markdown table: seconds, MB/s of plain data, compression ratio, and each figure relative to
the peer of the same method. Installs missing peer tools through scripts/setup.

With --ratios it measures instead, from one run on the same data held in memory (/dev/shm), the speed
ratios of the zlib archive: the library reading every file in process with 8 threads, and ruz extract,
each over a single-core inflate of the same 4 KiB sectors (zlib as the library calls it, in
bench_ArchiveRatios); ruz extract over pigz -dc alone and over pigz -dc | tar -x; ruz create over
pigz -6 -p8 and gzip -6; and the time of a one-file ruz extract. A ratio above 1 means ruz is faster.
Its last line is "ratios: read8=R extract=R extract_pigz=R create_pigz=R", extract_pigz being the
ratio over pigz -dc | tar -x.

usage: bench/archive_peers.py [--build DIR] [--size-mib N] [--random N] [--keep DIR] [--ratios]
"""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

from benchrun import build_target

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MB = 1e6


def sh(command, **kwargs):
    subprocess.run(command, shell=True, check=True, **kwargs)


def timed(command):
    start = time.perf_counter()
    sh(command)
    return time.perf_counter() - start


def timed_each(commands):
    """The mean time of the commands, run one after another."""
    start = time.perf_counter()
    for command in commands:
        sh(command)
    return (time.perf_counter() - start) / len(commands)


def gather(root, limit):
    """Copies the first regular files of /usr/lib and /usr/share up to `limit` bytes into `root`."""
    total = 0
    for base in ("/usr/lib", "/usr/share"):
        for folder, dirs, names in os.walk(base):
            dirs.sort()
            for name in sorted(names):
                source = os.path.join(folder, name)
                # Names that a shell quote or an archive name could not carry are left out.
                if os.path.islink(source) or not os.path.isfile(source) or not name.isascii() or \
                        any(c in source for c in "'\\\n"):
                    continue
                size = os.path.getsize(source)
                if size == 0 or total + size > limit:
                    continue
                target = os.path.join(root, os.path.relpath(source, "/usr"))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                try:
                    shutil.copyfile(source, target)
                except OSError:
                    continue
                total += size
                if total >= limit * 0.999:
                    return total
    return total


def files_of(root):
    found = []
    for folder, _, names in os.walk(root):
        for name in names:
            found.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(found)


def prepare(work, size_mib):
    """The data set in work/data (gathered when missing), its names, its plain size and a tar of it."""
    data = os.path.join(work, "data")
    if not os.path.isdir(data):
        gather(data, size_mib << 20)
    names = files_of(data)
    plain = sum(os.path.getsize(os.path.join(data, n)) for n in names)
    tar = os.path.join(work, "data.tar")
    sh(f"tar -cf {tar} -C {data} .")
    return data, names, plain, tar


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(TOP, "build", "normal"))
    parser.add_argument("--size-mib", type=int, default=512)
    parser.add_argument("--random", type=int, default=20, help="single files read at random")
    parser.add_argument("--keep", help="a folder for the data set, kept for later runs")
    parser.add_argument("--ratios", action="store_true", help="the speed ratios of one run in memory")
    args = parser.parse_args()

    sh(os.path.join(TOP, "scripts", "setup"))
    build_target(args.build, "ruz")
    ruz = os.path.join(args.build, "tools", "ruz", "ruz")

    if args.ratios:
        ratios(args, ruz)
        return

    work = args.keep or tempfile.mkdtemp(prefix="archive-peers-")
    data, names, plain, tar = prepare(work, args.size_mib)
    out = os.path.join(work, "out")
    sh(f"cat {tar} > /dev/null")  # warm the page cache

    rng = random.Random(11)
    picks = rng.sample(names, min(args.random, len(names)))
    tar_picks = picks[:3]  # each one costs a decompression of the stream up to the member

    rows = []

    def clean():
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)

    methods = [
        # (method, ruz compression, peer name, peer compress command, peer decompress command, suffix)
        ("zlib", "zlib", "pigz", "pigz -6 -c", "pigz -dc", "gz"),
        ("zlib", "zlib", "gzip", "gzip -6 -c", "gzip -dc", "gz"),
        ("bzip2", "bzip2", "bzip2", "bzip2 -9 -c", "bzip2 -dc", "bz2"),
        ("lzma", "lzma", "xz", "xz -6 -c", "xz -dc", "xz"),
    ]
    measured_ruz = {}
    for method, compression, peer, compress, decompress, suffix in methods:
        if method not in measured_ruz:
            archive = os.path.join(work, f"data-{method}.ruz")
            create = timed(f"{ruz} create --replace -c {compression} {archive} {data}")
            clean()
            extract = timed(f"{ruz} extract -o {out} {archive}")
            single = timed_each([f"{ruz} extract -o {out} {archive} '{name}'" for name in picks])
            measured_ruz[method] = (create, extract, single, os.path.getsize(archive))
        create, extract, single, size = measured_ruz[method]
        packed = os.path.join(work, f"data.tar.{suffix}")
        peer_create = timed(f"{compress} {tar} > {packed}")
        clean()
        peer_extract = timed(f"{decompress} {packed} | tar -xf - -C {out}")
        peer_single = timed_each([f"{decompress} {packed} | tar -xf - -C {out} './{name}'" for name in tar_picks])
        rows.append((method, peer, create, peer_create, extract, peer_extract, single, peer_single, size,
                     os.path.getsize(packed)))

    print(f"Data: {len(names)} files, {plain / MB:.0f} MB from /usr/lib and /usr/share; "
          f"{len(picks)} single files read at random from each archive ({len(tar_picks)} from each tar).")
    print()
    print("| method | peer | create s (ruz / peer) | extract s (ruz / peer) | one file ms (ruz / peer) "
          "| ratio (ruz / peer) | create MB/s ruz | ruz time / peer time: create, extract, one file |")
    print("|---|---|---|---|---|---|---|---|")
    for method, peer, c, pc, e, pe, s, ps, size, psize in rows:
        print(f"| {method} | {peer} | {c:.1f} / {pc:.1f} | {e:.1f} / {pe:.1f} | {s * 1000:.0f} / {ps * 1000:.0f} "
              f"| {plain / size:.2f} / {plain / psize:.2f} | {plain / MB / c:.0f} "
              f"| {c / pc:.2f}, {e / pe:.2f}, {s / ps:.3f} |")
    if not args.keep:
        shutil.rmtree(work)


def ratios(args, ruz):
    """The speed ratios of one run on data held in memory; see the module's text."""
    build_target(args.build, "bench_ArchiveRatios")
    memory = "/dev/shm" if os.path.isdir("/dev/shm") else None
    work = args.keep or tempfile.mkdtemp(prefix="archive-ratios-", dir=memory)
    data, names, plain, tar = prepare(work, args.size_mib)
    out = os.path.join(work, "out")
    archive = os.path.join(work, "data.ruz")
    packed = os.path.join(work, "data.tar.gz")

    def clean():
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)

    create = timed(f"{ruz} create --replace -c zlib {archive} {data}")
    create_pigz = timed(f"pigz -6 -p8 -c {tar} > {packed}")
    create_gzip = timed(f"gzip -6 -c {tar} > {packed}.gzip")
    clean()
    extract = timed(f"{ruz} extract -o {out} {archive}")
    pigz_stream = timed(f"pigz -dc {packed} > /dev/null")
    clean()
    pigz_tar = timed(f"pigz -dc {packed} | tar -xf - -C {out}")
    picks = random.Random(11).sample(names, min(args.random, len(names)))
    one_file = timed_each([f"{ruz} extract -o {out} {archive} '{name}'" for name in picks])

    program = os.path.join(args.build, "bench", "bench_ArchiveRatios")
    result = subprocess.run([program, "--benchmark_format=json"], check=True, capture_output=True, text=True,
                            env=dict(os.environ, TARNVALE_BENCH_FILE=archive))
    seconds = {b["name"].split("/")[0]: b["real_time"] / 1000 for b in json.loads(result.stdout)["benchmarks"]}
    read8 = seconds["BM_ReadFilesWith8Threads"]
    inflate = seconds["BM_InflateSectorsOnOneCore"]
    if not args.keep:
        shutil.rmtree(work)

    print(f"Data: {len(names)} files, {plain / MB:.0f} MB in {work}; {os.cpu_count()} logical processors.")
    print(f"seconds: inflate1={inflate:.3f} read8={read8:.3f} extract={extract:.3f} pigz_dc={pigz_stream:.3f} "
          f"pigz_dc_tar={pigz_tar:.3f} create={create:.3f} pigz6p8={create_pigz:.3f} gzip6={create_gzip:.3f} "
          f"one_file_ms={one_file * 1000:.1f}")
    print(f"more: extract_pigz_stream={pigz_stream / extract:.2f} create_gzip={create_gzip / create:.2f}")
    print(f"ratios: read8={inflate / read8:.2f} extract={inflate / extract:.2f} extract_pigz={pigz_tar / extract:.2f} "
          f"create_pigz={create_pigz / create:.2f}")


if __name__ == "__main__":
    main()
