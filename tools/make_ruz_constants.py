#!/usr/bin/env python3
"""Writes the RUZ format constants file (source/packages/ruzak/format/RuzConstants.txt).

The archive format needs fixed data that every reader and writer shares: a crypt table of 5 x 256
32-bit words (rows 0-3 for the four name hash types, row 4 for the table cipher), a 256-byte name
case map, the two starting values of the name hash, the key-schedule constant of the table cipher,
and the keys of the hash table and the block table. This script derives them by one deterministic
rule and writes them once; the file is checked in, and both the C++ build (a generated header) and
the Python fixture tools read it.

Rule:
  word(label) = the first 4 bytes, little-endian, of SHA-256 over the ASCII bytes
                "Tarnvale RUZ " + label
  crypt table [row][index]  = word("crypt row <row> index <index>")   (decimal numbers)
  hash start A              = word("hash start A")
  hash start B              = word("hash start B")
  cipher schedule           = word("cipher schedule")
  hash table key            = word("hash table key")
  block table key           = word("block table key")
  case map [byte]           = byte, except 'a'-'z' -> 'A'-'Z' and '/' -> '\\'
The case map makes two names equal exactly when they differ only in ASCII letter case or in the
choice of '/' or '\\' as separator, which is how the rest of the system compares paths.

Usage: make_ruz_constants.py [OUTPUT]   (default: the checked-in file beside the archive sources)
"""
import hashlib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUTPUT = os.path.join(HERE, "..", "source", "packages", "ruzak", "format", "RuzConstants.txt")


def word(label):
    digest = hashlib.sha256(("Tarnvale RUZ " + label).encode("ascii")).digest()
    return int.from_bytes(digest[:4], "little")


def case_map():
    table = list(range(256))
    for byte in range(ord("a"), ord("z") + 1):
        table[byte] = byte - 32
    table[ord("/")] = ord("\\")
    return table


def render():
    lines = [
        "# RUZ format constants, written by tools/make_ruz_constants.py (see its header for the rule).",
        "# Do not edit: every archive reader and writer of the system depends on these values.",
        "# Each line: a name, then its values in hexadecimal.",
    ]
    for name in ("hash start A", "hash start B", "cipher schedule", "hash table key", "block table key"):
        lines.append("%s 0x%08X" % (name.replace(" ", "_").lower(), word(name)))
    cmap = case_map()
    for start in range(0, 256, 16):
        lines.append("case_map " + " ".join("0x%02X" % v for v in cmap[start:start + 16]))
    for row in range(5):
        values = [word("crypt row %d index %d" % (row, index)) for index in range(256)]
        for start in range(0, 256, 8):
            lines.append("crypt_table_%d " % row + " ".join("0x%08X" % v for v in values[start:start + 8]))
    return "\n".join(lines) + "\n"


def main(argv):
    output = argv[1] if len(argv) > 1 else DEFAULT_OUTPUT
    with open(output, "w", newline="\n") as handle:
        handle.write(render())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
