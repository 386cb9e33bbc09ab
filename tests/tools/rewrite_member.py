#!/usr/bin/env python3
"""Rewrites one member of an archive in place, as any writer of the file could: new bytes of the
member's length over its stored sectors, with its sector checksums made to match, nothing else moved.

usage: rewrite_member.py ARCHIVE MEMBER TEXT OUT
  writes OUT: ARCHIVE with MEMBER's bytes replaced by TEXT (its backslash escapes read as Python's;
  padded with CR LF pairs, or cut, to the member's length). Only members whose sectors are stored as
  they are (not encrypted, each sector's piece as long as its bytes) can be rewritten so; the checksum
  table must keep its stored length.
  The "(attributes)" digests stay: a file with sector checksums is read against those alone.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ruzfix  # noqa: E402


def rewrite(data, name, text):
    reader = ruzfix.ArchiveReader(data)
    _, entry = reader.entry(name)
    flags, size, position = entry["flags"], entry["file_size"], entry["position"]
    if flags & ruzfix.MASK_ENCRYPTED or flags & ruzfix.FLAG_SINGLE_UNIT or not flags & ruzfix.MASK_COMPRESSED:
        raise ruzfix.RuzError("%s: not a member of plain stored sectors" % name)
    text = (text + b"\r\n" * size)[:size]
    sector = reader.sector_size
    sectors = -(-size // sector)
    offsets = struct.unpack_from("<%dI" % (sectors + 2), data, position)
    out = bytearray(data)
    checksums = []
    for i in range(sectors):
        piece = text[i * sector:(i + 1) * sector]
        if offsets[i + 1] - offsets[i] != len(piece):
            raise ruzfix.RuzError("%s: sector %d is stored compressed" % (name, i))
        out[position + offsets[i]:position + offsets[i + 1]] = piece
        checksums.append(ruzfix.sector_checksum(piece))
    span = ruzfix.sparse_piece(struct.pack("<%dI" % sectors, *checksums))
    if len(span) != offsets[sectors + 1] - offsets[sectors]:
        raise ruzfix.RuzError("%s: the checksum table would change its length" % name)
    out[position + offsets[sectors]:position + offsets[sectors + 1]] = span
    if ruzfix.ArchiveReader(bytes(out), verify=False).read(name) != text:
        raise ruzfix.RuzError("%s: the rewrite does not read back" % name)
    return bytes(out)


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    archive, member, text, target = argv
    with open(archive, "rb") as f:
        data = f.read()
    with open(target, "wb") as f:
        f.write(rewrite(data, member, text.encode().decode("unicode_escape").encode("latin-1")))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
