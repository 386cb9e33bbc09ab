#!/usr/bin/env python3
"""Writes the PTC patch fixtures of the applier's tests from Debian's bsdiff, on a developer machine.

Each pair (source, target) is made from seeded random words, diffed by bsdiff into a BSDIFF40 file,
and turned into a PTC patch written from the format alone: the three bzip2 blocks are unpacked, each
8-byte control number (sign in bit 63) is re-encoded as a 4-byte sign-magnitude number (sign in bit 31),
the block lengths take the 8-byte form (4-byte number, 4 unread bytes), the 24-byte header goes in
front, and a packed patch (type 4) run-length packs everything after the header.

    make_ptc_fixtures.py [FOLDER]   (default: tests/operations/fixtures/ptc beside this script's tests)

Writes NAME.source, NAME.target and NAME.ptc per pair. CI uses the files as checked in; only
regenerating them needs bsdiff.
"""
import bz2
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_FOLDER = os.path.join(HERE, "..", "operations", "fixtures", "ptc")


def words(rng, count):
    vocabulary = [b"ember", b"holt", b"tarn", b"vale", b"stone", b"gate", b"rune", b"ash", b"\x00\x00\x00\x00",
                  b"\x01\x02", b"\xff\xfe", b"keep", b"wall"]
    return b" ".join(rng.choice(vocabulary) for _ in range(count))


def offtin(data):
    """A bsdiff number: 63-bit magnitude, sign in bit 63."""
    value = struct.unpack("<Q", data)[0]
    magnitude = value & 0x7FFFFFFFFFFFFFFF
    return -magnitude if value >> 63 else magnitude


def sign_magnitude32(value):
    if abs(value) > 0x7FFFFFFF:
        raise ValueError("value %d does not fit 31 bits" % value)
    return struct.pack("<I", (abs(value) | (0x80000000 if value < 0 else 0)))


def length8(value):
    return sign_magnitude32(value) + b"\x00" * 4


def read_bsdiff(path):
    data = open(path, "rb").read()
    if data[:8] != b"BSDIFF40":
        raise ValueError("not a BSDIFF40 file")
    control_length, difference_length, target_size = (offtin(data[8 + 8 * i:16 + 8 * i]) for i in range(3))
    at = 32
    control = bz2.decompress(data[at:at + control_length])
    at += control_length
    difference = bz2.decompress(data[at:at + difference_length])
    at += difference_length
    extra = bz2.decompress(data[at:])
    triples = [tuple(offtin(control[i + 8 * k:i + 8 * k + 8]) for k in range(3)) for i in range(0, len(control), 24)]
    return triples, difference, extra, target_size


def pack_runs(data):
    """Run-length packing: zero runs for two or more zeros, literal runs for the rest, 128 at most."""
    out = bytearray()
    at = 0
    while at < len(data):
        zeros = 0
        while at + zeros < len(data) and zeros < 128 and data[at + zeros] == 0:
            zeros += 1
        if zeros >= 2:
            out.append(zeros - 1)
            at += zeros
            continue
        end = at + 1
        while end < len(data) and end - at < 128 and not (data[end] == 0 and data[end + 1:end + 2] == b"\x00"):
            end += 1
        out.append(0x80 | (end - at - 1))
        out += data[at:end]
        at = end
    return bytes(out)


def make_patch(source, target, packed):
    with tempfile.TemporaryDirectory() as work:
        paths = [os.path.join(work, name) for name in ("old", "new", "patch")]
        open(paths[0], "wb").write(source)
        open(paths[1], "wb").write(target)
        subprocess.run(["bsdiff"] + paths, check=True)
        triples, difference, extra, target_size = read_bsdiff(paths[2])
    assert target_size == len(target)
    control = b"".join(sign_magnitude32(v) for triple in triples for v in triple)
    body = (b"BSDIFF40" + length8(len(control)) + length8(len(difference)) + length8(len(target)) + control +
            difference + extra)

    def header(kind):
        return struct.pack("<HBBIII", 24, 4, kind, zlib.crc32(source), len(source), len(target)) + b"\x00" * 8

    if packed:
        return header(4) + struct.pack("<I", 24 + len(body)) + pack_runs(body), triples
    return header(2) + body, triples


def pairs():
    rng = random.Random(22)
    base = words(rng, 900)
    # Edits throughout: changed bytes, an insertion and a deletion.
    edited = bytearray(base)
    for at in range(50, len(edited), 397):
        edited[at] ^= 0x5A
    edited = bytes(edited[:1200]) + words(rng, 40) + bytes(edited[1200:2500]) + bytes(edited[2900:])
    # The halves swapped: the second half of the target is read from before the first's source bytes.
    half = len(base) // 2
    moved = base[half:] + b"--moved--" + base[:half]
    return [("edits", base, edited, False), ("moved", base, moved, True)]


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_FOLDER
    os.makedirs(folder, exist_ok=True)
    for name, source, target, packed in pairs():
        patch, triples = make_patch(source, target, packed)
        print("%s: type %d, %d triples, negative z: %s" % (name, 4 if packed else 2, len(triples),
                                                          any(z < 0 for _, _, z in triples)))
        for extension, data in (("source", source), ("target", target), ("ptc", patch)):
            open(os.path.join(folder, "%s.%s" % (name, extension)), "wb").write(data)


if __name__ == "__main__":
    main()
