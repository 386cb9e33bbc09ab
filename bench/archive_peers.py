#!/usr/bin/env python3
"""The archive library, through the ruz tool, beside the usual compressors, in one run over one data set.

Builds the ruz tool in the given build folder (default build/normal), gathers a data set of real files
(the first files of /usr/lib and /usr/share in name order, up to the given size, copied into a tree),
and measures on the same data, page cache warm:
  - creation: ruz create with zlib, bzip2 and lzma against tar piped into pigz, gzip, bzip2 and xz;
  - extraction of everything: ruz extract against the matching decompressor piped into tar -x;
  - random access: ruz extract of single files chosen at random against tar extracting one member
    (which has to decompress the stream up to it).
Prints a Markdown table: seconds, MB/s of plain data, compression ratio, and each figure relative to
the peer of the same method. Installs missing peer tools through scripts/setup.

usage: bench/archive_peers.py [--build DIR] [--size-mib N] [--random N] [--keep DIR]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(TOP, "build", "normal"))
    parser.add_argument("--size-mib", type=int, default=512)
    parser.add_argument("--random", type=int, default=20, help="single files read at random")
    parser.add_argument("--keep", help="a folder for the data set, kept for later runs")
    args = parser.parse_args()

    sh(os.path.join(TOP, "scripts", "setup"))
    sh(f"cmake --build {args.build} --target ruz >/dev/null")
    ruz = os.path.join(args.build, "tools", "ruz", "ruz")

    work = args.keep or tempfile.mkdtemp(prefix="archive-peers-")
    data = os.path.join(work, "data")
    if not os.path.isdir(data):
        gather(data, args.size_mib << 20)
    names = files_of(data)
    plain = sum(os.path.getsize(os.path.join(data, n)) for n in names)
    out = os.path.join(work, "out")
    tar = os.path.join(work, "data.tar")
    sh(f"tar -cf {tar} -C {data} .")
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


if __name__ == "__main__":
    main()
