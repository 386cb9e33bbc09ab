#!/usr/bin/env python3
"""The PTC patch applier, through ptc_apply, beside bspatch and xdelta3 on the same pair of files.

Builds ptc_apply in the given build folder (default build/normal), writes a source of seeded random
bytes (default 100 MiB) and a target made from it with edits throughout (changed bytes, inserted
bytes, skips forward and back in the source, one byte in 64 of the copied pieces changed), and from one list of control triples writes a packed
PTC patch (type 4) and a BSDIFF40 file; xdelta3 encodes its own patch of the pair. Then it times five
alternating rounds of one run of each, with the files in memory (/dev/shm) and the page cache warm:
  - ptc_apply SOURCE PATCH OUTPUT (the CRC of the source computed, as for a source read from disk);
  - bspatch SOURCE OUTPUT BSDIFF;
  - xdelta3 -d -f -s SOURCE PATCH OUTPUT;
  - the write floor: dd of the target over the output in place (conv=notrunc), one thread that also
    copies the target through a buffer, the cost of writing the target as any applier writes it;
  - the fair write floor: the target's bytes, held in memory, written as ptc_apply writes its output:
    over the existing output file, in four parts side by side, each a thread that writes its part
    front to back in 256 KiB pieces (pwrite), then the length set; timed inside its process from the
    first write to the close, so that it pays no start of a process.
Every run writes over the output the run before left (the first over a copy of the target), and every
output is compared with the target. The last lines are "bspatch_ratio N" and "xdelta3_ratio N", the
median over the rounds of the peer's time over ours (the goal is bspatch_ratio >= 5),
"write_floor_ratio N", the median of our time over dd's, and "fair_write_floor_ratio N", the median of
our time over the fair write's (the goal is <= 1.15). Installs missing peer tools through scripts/setup.

usage: bench/patch_peers.py [--build DIR] [--size-mib N] [--keep DIR]
"""
import argparse
import bz2
import filecmp
import os
import random
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

from benchrun import build_target

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUNS = 5
SEGMENT = 64 << 10
CHANGE_EVERY = 64  # bytes of a copied piece per changed byte, on average


def make_pair(size, rng):
    """The source, the target and the triples (x, y, z) with the difference and extra blocks."""
    source = rng.randbytes(size)
    target, difference, extra, triples = [], [], [], []
    old = 0
    while old < size:
        x = min(SEGMENT + rng.randrange(-4096, 4096), size - old)
        piece = bytearray(source[old:old + x])
        delta = bytearray(x)
        # Scattered small changes, as code whose addresses moved has them.
        for at in rng.sample(range(x), x // CHANGE_EVERY):
            change = rng.randrange(1, 256)
            piece[at] = (piece[at] + change) & 0xFF
            delta[at] = change
        inserted = rng.randbytes(rng.randrange(0, 200))
        # Mostly forward, now and then back over bytes already used.
        z = rng.choice((0, 0, 37, 500, -300, -2000))
        z = max(z, -(old + x))
        target += [bytes(piece), inserted]
        difference.append(bytes(delta))
        extra.append(inserted)
        triples.append((x, len(inserted), z))
        old += x + z
        if z < 0 and old + SEGMENT >= size:
            break
    return source, b"".join(target), triples, b"".join(difference), b"".join(extra)


def pack_runs(data):
    """PTC run-length packing: zero runs of two or more bytes, literal runs between them."""
    out = bytearray()

    def literal(at, end):
        for start in range(at, end, 128):
            piece = data[start:min(start + 128, end)]
            out.append(0x80 | (len(piece) - 1))
            out.extend(piece)

    at = 0
    for zeros in re.finditer(b"\x00{2,}", data):
        literal(at, zeros.start())
        length = zeros.end() - zeros.start()
        out.extend(bytes([127]) * (length // 128))
        if length % 128:
            out.append(length % 128 - 1)
        at = zeros.end()
    literal(at, len(data))
    return bytes(out)


def write_ptc(path, source, target, triples, difference, extra):
    def sign_magnitude(value):
        return struct.pack("<I", abs(value) | (0x80000000 if value < 0 else 0))

    control = b"".join(sign_magnitude(v) for triple in triples for v in triple)
    lengths = b"".join(sign_magnitude(v) + b"\0" * 4 for v in (len(control), len(difference), len(target)))
    body = b"BSDIFF40" + lengths + control + difference + extra
    header = struct.pack("<HBBIII", 24, 4, 4, zlib.crc32(source), len(source), len(target)) + b"\0" * 8
    with open(path, "wb") as out:
        out.write(header + struct.pack("<I", 24 + len(body)) + pack_runs(body))


def write_bsdiff(path, target, triples, difference, extra):
    def offtout(value):
        return struct.pack("<Q", abs(value) | (1 << 63 if value < 0 else 0))

    control = bz2.compress(b"".join(offtout(v) for triple in triples for v in triple), 9)
    packed_difference = bz2.compress(difference, 9)
    packed_extra = bz2.compress(extra, 9)
    with open(path, "wb") as out:
        out.write(b"BSDIFF40" + offtout(len(control)) + offtout(len(packed_difference)) + offtout(len(target)))
        out.write(control + packed_difference + packed_extra)


def timed(command, output, target):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    if not filecmp.cmp(output, target, shallow=False):
        raise SystemExit("%s: the output differs from the target" % command[0])
    return seconds


# The fair write floor's process: loads the target, then times its write over the output as
# ptc_apply writes (PARTS threads, each its part in PIECE pieces at their place, the length set last)
# and prints the seconds. pwrite lets go of the interpreter's lock, so the threads write side by side.
FAIR_WRITE = """
import os, sys, threading, time
target, output, parts, piece = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
with open(target, "rb") as f:
    data = memoryview(f.read())
size = len(data)
bounds = [size * k // parts for k in range(parts + 1)]
start = time.perf_counter()
fd = os.open(output, os.O_WRONLY)
def write(first, end):
    for at in range(first, end, piece):
        count = min(piece, end - at)
        if os.pwrite(fd, data[at:at + count], at) != count:
            raise SystemExit("short write")
threads = [threading.Thread(target=write, args=(bounds[k], bounds[k + 1])) for k in range(1, parts)]
for thread in threads:
    thread.start()
write(bounds[0], bounds[1])
for thread in threads:
    thread.join()
os.ftruncate(fd, size)
os.close(fd)
print(time.perf_counter() - start)
"""
FAIR_PARTS = 4
FAIR_PIECE = 256 << 10


def fair_write(target, output):
    run = subprocess.run([sys.executable, "-c", FAIR_WRITE, target, output, str(FAIR_PARTS), str(FAIR_PIECE)],
                         check=True, capture_output=True, text=True)
    if not filecmp.cmp(output, target, shallow=False):
        raise SystemExit("the fair write: the output differs from the target")
    return float(run.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(TOP, "build", "normal"))
    parser.add_argument("--size-mib", type=int, default=100)
    parser.add_argument("--keep", help="a folder for the files, kept afterwards")
    args = parser.parse_args()

    subprocess.run([os.path.join(TOP, "scripts", "setup")], check=True)
    build_target(args.build, "ptc_apply")
    ptc_apply = os.path.join(args.build, "tools", "ptc_apply", "ptc_apply")

    memory = "/dev/shm" if os.path.isdir("/dev/shm") else None
    work = args.keep or tempfile.mkdtemp(prefix="patch-peers-", dir=memory)
    os.makedirs(work, exist_ok=True)
    paths = {name: os.path.join(work, name) for name in ("source", "target", "ptc", "bsdiff", "xd3", "out")}
    source, target, triples, difference, extra = make_pair(args.size_mib << 20, random.Random(22))
    for name, data in (("source", source), ("target", target)):
        with open(paths[name], "wb") as out:
            out.write(data)
    write_ptc(paths["ptc"], source, target, triples, difference, extra)
    write_bsdiff(paths["bsdiff"], target, triples, difference, extra)
    subprocess.run(["xdelta3", "-e", "-f", "-s", paths["source"], paths["target"], paths["xd3"]], check=True)

    commands = {
        "ptc_apply": [ptc_apply, paths["source"], paths["ptc"], paths["out"]],
        "bspatch": ["bspatch", paths["source"], paths["out"], paths["bsdiff"]],
        "xdelta3 -d": ["xdelta3", "-d", "-f", "-s", paths["source"], paths["xd3"], paths["out"]],
        "write": ["dd", "if=" + paths["target"], "of=" + paths["out"], "bs=4M", "conv=notrunc", "status=none"],
    }
    shutil.copyfile(paths["target"], paths["out"])
    print("Pair: %d MiB source, %d MiB target, %d triples; patches: PTC %d KiB, BSDIFF40 %d KiB, xdelta3 %d KiB"
          % (len(source) >> 20, len(target) >> 20, len(triples), os.path.getsize(paths["ptc"]) >> 10,
             os.path.getsize(paths["bsdiff"]) >> 10, os.path.getsize(paths["xd3"]) >> 10))
    # Alternating rounds, each tool once a round, so that a change in the machine's load falls on all
    # of them alike; the ratios are the medians of the rounds' own.
    ratios = {"bspatch": [], "xdelta3 -d": [], "write": [], "fair write": []}
    print("| round | load | ptc_apply s | bspatch s | xdelta3 -d s | write s | fair write s |")
    print("|---|---|---|---|---|---|---|")
    for round in range(RUNS):
        load = os.getloadavg()[0]
        seconds = {name: timed(command, paths["out"], paths["target"]) for name, command in commands.items()}
        seconds["fair write"] = fair_write(paths["target"], paths["out"])
        for peer in ("bspatch", "xdelta3 -d"):
            ratios[peer].append(seconds[peer] / seconds["ptc_apply"])
        for floor in ("write", "fair write"):
            ratios[floor].append(seconds["ptc_apply"] / seconds[floor])
        print("| %d | %.1f | %.3f | %.3f | %.3f | %.3f | %.3f |"
              % (round + 1, load, seconds["ptc_apply"], seconds["bspatch"], seconds["xdelta3 -d"], seconds["write"],
                 seconds["fair write"]))
    print("bspatch_ratio %.2f" % statistics.median(ratios["bspatch"]))
    print("xdelta3_ratio %.2f" % statistics.median(ratios["xdelta3 -d"]))
    print("write_floor_ratio %.2f" % statistics.median(ratios["write"]))
    print("fair_write_floor_ratio %.2f" % statistics.median(ratios["fair write"]))
    if not args.keep:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
