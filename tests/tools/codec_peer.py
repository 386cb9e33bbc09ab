#!/usr/bin/env python3
"""Independent peer of the archive codecs: zlib, bzip2 and LZMA blocks made and read by Python's
standard library.

usage: codec_peer.py compress|decompress zlib|bzip2|lzma INPUT OUTPUT [LEVEL]

An LZMA block is one zero byte (no filter) followed by the classic stand-alone LZMA layout: five
property bytes, the 64-bit plain length and the stream.
"""
import bz2
import lzma
import sys
import zlib


def compress(kind, data, level):
    if kind == "zlib":
        return zlib.compress(data, level)
    if kind == "bzip2":
        return bz2.compress(data, 9)
    if kind == "lzma":
        filters = [{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16, "lc": 3, "lp": 0, "pb": 2}]
        return b"\x00" + lzma.compress(data, format=lzma.FORMAT_ALONE, filters=filters)
    raise SystemExit("unknown kind " + kind)


def decompress(kind, data):
    if kind == "zlib":
        return zlib.decompress(data)
    if kind == "bzip2":
        return bz2.decompress(data)
    if kind == "lzma":
        if data[:1] != b"\x00":
            raise SystemExit("LZMA block without its zero byte")
        return lzma.decompress(data[1:], format=lzma.FORMAT_ALONE)
    raise SystemExit("unknown kind " + kind)


def main():
    if len(sys.argv) not in (5, 6):
        raise SystemExit(__doc__)
    operation, kind, source, target = sys.argv[1:5]
    level = int(sys.argv[5]) if len(sys.argv) == 6 else 6
    with open(source, "rb") as f:
        data = f.read()
    result = compress(kind, data, level) if operation == "compress" else decompress(kind, data)
    with open(target, "wb") as f:
        f.write(result)


if __name__ == "__main__":
    main()
