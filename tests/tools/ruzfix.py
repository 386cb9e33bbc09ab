#!/usr/bin/env python3
"""ruzfix: an independent writer and reader of RUZ archives, for test fixtures.

Written from the archive format's description alone (not from the C++ library), so that the
library's reader and writer are checked against a second implementation and cannot share one
mistake. Standard library only. The format constants (crypt table, case map, starting values,
cipher schedule, table keys) come from source/packages/ruzak/format/RuzConstants.txt.

What it writes: archives of format version 0 or 1; plain files, zlib-compressed sectored files
(with the per-sector Adler-32 checksum table, itself stored through the sparse coder when that
saves at least 2 bytes), single-unit files, enciphered files (optionally with the position key),
delete markers; the list file "(listfile)" and the attributes file "(attributes)"; the archive at
a multiple of 512 after other host data, and/or behind a user-data header. What it reads: all of
that, plus the sparse and sparse+zlib forms, checksum tables stored raw and sector offset tables of
n + 1 entries. It verifies sector checksums and the CRC-32 / MD5 of "(attributes)".

Library use (put tests/tools on sys.path):

    import ruzfix
    w = ruzfix.ArchiveWriter(version=1, sector_size=4096, user_data=b"...", host_prefix=b"...")
    w.add("data\\a.txt", b"bytes", form="zlib")          # form: plain | zlib | single
    w.add("b.bin", b"...", form="plain", encrypt=True, position_key=True, file_time=123)
    w.add_delete_marker("old.txt")
    w.add("(listfile)", b"a.txt\r\nb", form="plain", listed=False)   # with listfile=False: a hand-made one
    w.add("gone.txt", b"...", deleted=True)             # a deleted entry: slot 0xFFFFFFFE, exists clear
    image = w.build()                                   # bytes of the whole host file

    r = ruzfix.ArchiveReader(image)                     # only_at_zero=True: no search
    r.header, r.header_offset, r.archive_end, r.hash_table, r.block_table
    r.read("data/a.txt")                                # -> bytes (checksums verified)
    r.listfile()                                        # -> names in the list file
    r.attributes()                                      # -> {"crc32": [...], "time": [...], "md5": [...]}

    ruzfix.hash_name(name, hash_type)                   # types 0-3
    ruzfix.encrypt_block(data, key), ruzfix.decrypt_block(data, key)
    ruzfix.file_key(name, flags, relative_position, file_size)

Command line:

    ruzfix.py create OUT [--version N] [--sector-size N] [--hash-count N] [--user-data-size N]
                         [--host-prefix-size N] [--no-listfile] [--no-attributes] [--md5]
                         [--extended] [--file NAME=PATH[;OPTS]] [--text NAME=TEXT[;OPTS]]
                         [--marker NAME]
        --md5 fills the MD5 block of "(attributes)"; --extended writes the extended block table even
        when no block lies 4 GiB or more after the header (version 1 and above)
        OPTS, comma separated: plain, zlib, single, encrypt, poskey, nochecksums, shorttable,
        unlisted, deleted, locale=N, platform=N, level=N (zlib level), time=N (file time),
        flags=0xN (extra entry flags, or-ed in)
    ruzfix.py list ARCHIVE             names of the list file, one a line
    ruzfix.py extract ARCHIVE NAME OUT
    ruzfix.py dump ARCHIVE [--at-zero] header, tables and attributes as "key value..." lines
    ruzfix.py hash NAME...             per name: the four hashes, types 0-3, in hexadecimal
    ruzfix.py cipher encrypt|decrypt KEY HEX   the enciphered / deciphered bytes in hexadecimal

Decisions of this tool that the format leaves open, shared with the library: a header whose
sector size shift is above 22 is not accepted; a user-data header whose archive offset is 0 counts
as no header; the archive end is clamped to the end of the host file.
"""
import hashlib
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CONSTANTS_PATH = os.path.join(HERE, "..", "..", "source", "packages", "ruzak", "format", "RuzConstants.txt")

ARCHIVE_MAGIC = b"RUZ\x1a"
USER_DATA_MAGIC = b"RUZ\x1b"
HASH_EMPTY = 0xFFFFFFFF
HASH_DELETED = 0xFFFFFFFE

FLAG_IMPLODE = 0x00000100
FLAG_COMPRESS = 0x00000200
FLAG_ENCRYPTED = 0x00010000
FLAG_POSITION_KEY = 0x00020000
FLAG_SINGLE_UNIT = 0x01000000
FLAG_DELETE_MARKER = 0x02000000
FLAG_SECTOR_CHECKSUMS = 0x04000000
FLAG_EXISTS = 0x80000000
MASK_COMPRESSED = 0x0000FF00
MASK_ENCRYPTED = 0x000F0000

TYPE_ZLIB = 0x02
TYPE_SPARSE = 0x20
TYPE_SPARSE_ZLIB = 0x22

LISTFILE = "(listfile)"
ATTRIBUTES = "(attributes)"
SIGNATURE = "(signature)"

M32 = 0xFFFFFFFF


class RuzError(Exception):
    """A malformed archive or an unsupported request."""


def _load_constants(path=CONSTANTS_PATH):
    values = {}
    with open(path, "r", encoding="ascii") as handle:
        for line in handle:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            name, *items = line.split()
            values.setdefault(name, []).extend(int(item, 16) for item in items)
    return values


_C = _load_constants()
HASH_START_A = _C["hash_start_a"][0]
HASH_START_B = _C["hash_start_b"][0]
CIPHER_SCHEDULE = _C["cipher_schedule"][0]
HASH_TABLE_KEY = _C["hash_table_key"][0]
BLOCK_TABLE_KEY = _C["block_table_key"][0]
CASE_MAP = _C["case_map"]
CRYPT_TABLE = [_C["crypt_table_%d" % row] for row in range(5)]
assert len(CASE_MAP) == 256 and all(len(row) == 256 for row in CRYPT_TABLE)


# --- name hash and table cipher -------------------------------------------------------------

def _name_bytes(name):
    return name.encode("utf-8") if isinstance(name, str) else bytes(name)


def hash_name(name, hash_type):
    """HashFileName of the given type (0 home slot, 1 and 2 name checks, 3 file key)."""
    row = CRYPT_TABLE[hash_type]
    a, b = HASH_START_A, HASH_START_B
    for byte in _name_bytes(name):
        c = CASE_MAP[byte]
        a = ((a + b) & M32) ^ row[c]
        b = (b * 33 + c + a + 3) & M32
    return a


def _cipher(data, key, encrypt):
    data = bytearray(data)
    running = HASH_START_B
    for offset in range(0, len(data) - len(data) % 4, 4):
        k = CRYPT_TABLE[4][key & 0xFF]
        word = struct.unpack_from("<I", data, offset)[0]
        out = word ^ ((running + k + key) & M32)
        struct.pack_into("<I", data, offset, out)
        plain = word if encrypt else out
        running = (plain + 33 * k + 33 * running + 3) & M32
        key = ((key >> 11) | ((CIPHER_SCHEDULE - (key << 21)) & M32)) & M32
    return bytes(data)


def encrypt_block(data, key):
    """Enciphers the whole 32-bit words of data; 1 to 3 trailing bytes stay plain."""
    return _cipher(data, key, True)


def decrypt_block(data, key):
    return _cipher(data, key, False)


def bare_name(name):
    name = _name_bytes(name)
    cut = max(name.rfind(b"\\"), name.rfind(b"/"))
    return name[cut + 1:]


def file_key(name, flags, relative_position, file_size):
    key = hash_name(bare_name(name), 3)
    if flags & FLAG_POSITION_KEY:
        key = ((key + (relative_position & M32)) & M32) ^ file_size
    return key


# --- sector checksums and the compression forms ---------------------------------------------

def sector_checksum(data):
    """Adler-32 with the running value started at 0; 0 is stored as 0xFFFFFFFF."""
    value = zlib.adler32(data, 0)
    return value if value else 0xFFFFFFFF


def sparse_encode(data):
    """The sparse coder's stream: 4-byte big-endian length, then literal and zero runs."""
    out = bytearray(struct.pack(">I", len(data)))
    pos, n = 0, len(data)
    while n - pos >= 4:
        # The literal part ends before the first run of 3 or more zero bytes (or at the end).
        scan, literal_end, zeros = pos, n, 0
        while scan < n:
            if data[scan] == 0:
                run = scan
                while run < n and data[run] == 0:
                    run += 1
                if run - scan >= 3 or run == n:
                    literal_end, zeros = scan, run - scan
                    break
                scan = run
            else:
                scan += 1
        length = literal_end - pos
        while length > 129:
            out += b"\xff" + data[pos:pos + 128]
            pos, length = pos + 128, length - 128
        if length == 129:
            out += b"\x80" + data[pos:pos + 1]
            pos, length = pos + 1, length - 1
        if length > 0:
            out += bytes([(length - 1) | 0x80]) + data[pos:pos + length]
            pos += length
        while zeros > 133:
            out += b"\x7f"
            pos, zeros = pos + 130, zeros - 130
        if zeros in (131, 132, 133):
            out += b"\x00"
            pos, zeros = pos + 3, zeros - 3
        if zeros >= 3:
            out += bytes([zeros - 3])
            pos += zeros
    tail = data[pos:]
    if tail:
        out += (b"\xff" + tail) if any(tail) else b"\x7f"
    return bytes(out)


def sparse_decode(data):
    if len(data) < 5:
        raise RuzError("sparse stream shorter than 5 bytes")
    length = struct.unpack_from(">I", data, 0)[0]
    out = bytearray()
    pos = 4
    while pos < len(data):
        control = data[pos]
        pos += 1
        missing = length - len(out)
        if control & 0x80:
            count = (control & 0x7F) + 1
            if pos + min(count, missing) > len(data):
                raise RuzError("sparse literal run beyond the input")
            out += data[pos:pos + min(count, missing)]
            pos += count
        else:
            out += bytes(min(control + 3, missing))
    out += bytes(length - len(out))
    return bytes(out)


def _zlib_window_bits(size):
    for bits, limit in ((8, 256), (9, 512), (10, 1024), (11, 2048), (12, 4096), (13, 8192), (14, 16384)):
        if size <= limit:
            return bits
    return 15


def compress_piece(data, level=zlib.Z_DEFAULT_COMPRESSION):
    """A piece stored through the dispatcher with zlib: type byte and zlib stream, or the data
    itself when the stream does not save at least 2 bytes."""
    coder = zlib.compressobj(level, zlib.DEFLATED, _zlib_window_bits(len(data)))
    stream = coder.compress(data) + coder.flush()
    return bytes([TYPE_ZLIB]) + stream if len(stream) <= len(data) - 2 else bytes(data)


def sparse_piece(data):
    """A piece stored through the dispatcher with the sparse coder (the checksum table's form)."""
    if len(data) <= 5:
        return bytes(data)
    stream = sparse_encode(data)
    return bytes([TYPE_SPARSE]) + stream if len(stream) <= len(data) - 2 else bytes(data)


def decompress_piece(piece, size):
    """The plain bytes of a dispatcher piece whose plain length is `size`."""
    if len(piece) == size:
        return bytes(piece)
    if not piece or len(piece) > size:
        raise RuzError("piece of %d bytes for %d plain bytes" % (len(piece), size))
    kind, payload = piece[0], piece[1:]
    try:
        if kind == TYPE_ZLIB:
            out = zlib.decompress(payload)
        elif kind == TYPE_SPARSE:
            out = sparse_decode(payload)
        elif kind == TYPE_SPARSE_ZLIB:
            out = sparse_decode(zlib.decompress(payload))
        else:
            raise RuzError("unsupported compression type 0x%02X" % kind)
    except zlib.error as error:
        raise RuzError("zlib: %s" % error)
    if len(out) != size:
        raise RuzError("piece decodes to %d bytes, expected %d" % (len(out), size))
    return out


# --- writer ---------------------------------------------------------------------------------

class _File:
    def __init__(self, name, data, flags, file_time=0, checksums=True, short_table=False,
                 level=zlib.Z_DEFAULT_COMPRESSION, listed=True, locale=0, platform=0, deleted=False):
        self.name = name
        self.data = bytes(data)
        self.flags = flags
        self.file_time = file_time
        self.checksums = checksums
        self.short_table = short_table
        self.level = level
        self.listed = listed
        self.locale = locale
        self.platform = platform
        self.deleted = deleted


def rewrite_hash_count(entries):
    """The hash table size the library picks when it rewrites an archive of `entries` blocks."""
    if 32768 <= entries <= 65535:
        return 65536
    count = 4
    while count < (4 * entries) // 3:
        count *= 2
    return count


class ArchiveWriter:
    """Builds a whole host file holding one archive. Files are stored in the order added, from
    H + 44; the list file and the attributes file follow; then the hash table, the block table and
    (when needed, or forced) the extended block table."""

    def __init__(self, version=1, sector_size=4096, hash_count=None, user_data=None, host_prefix=b"",
                 listfile=True, attributes=True, md5=False, crc=True, force_extended=False):
        self.version = version
        self.sector_size = sector_size
        self.hash_count = hash_count
        self.user_data = user_data
        self.host_prefix = bytes(host_prefix)
        self.write_listfile = listfile
        self.write_attributes = attributes
        self.md5 = md5
        self.crc = crc
        self.force_extended = force_extended
        self.files = []

    def add(self, name, data, form="zlib", encrypt=False, position_key=False, file_time=0,
            checksums=True, short_table=False, level=zlib.Z_DEFAULT_COMPRESSION, extra_flags=0,
            listed=True, locale=0, platform=0, deleted=False):
        """form: "plain" (stored as is), "zlib" (sectored, compressed), "single" (one piece).
        listed=False keeps the name out of the list file (for hand-made special files); locale and
        platform go into the hash slot; deleted=True writes the entry as the library leaves a
        deleted file: exists flag clear, its slot marked deleted, its data still in place."""
        flags = (0 if deleted else FLAG_EXISTS) | extra_flags
        if form == "zlib":
            flags |= FLAG_COMPRESS
            if checksums:
                flags |= FLAG_SECTOR_CHECKSUMS
        elif form == "single":
            flags |= FLAG_COMPRESS | FLAG_SINGLE_UNIT
        elif form != "plain":
            raise RuzError("unknown form %r" % form)
        if encrypt:
            flags |= FLAG_ENCRYPTED
        if position_key:
            flags |= FLAG_ENCRYPTED | FLAG_POSITION_KEY
        self.files.append(_File(name.replace("/", "\\"), data, flags, file_time, checksums, short_table, level,
                                listed and not deleted, locale, platform, deleted))

    def add_delete_marker(self, name):
        self.files.append(_File(name.replace("/", "\\"), b"", FLAG_EXISTS | FLAG_DELETE_MARKER, checksums=False))

    def header_offset(self):
        start = -(-len(self.host_prefix) // 512) * 512
        if self.user_data is None:
            return start, None
        return start, start + (-(-(12 + len(self.user_data)) // 512) * 512)

    def _store(self, f, relative):
        """The stored bytes of one file whose data starts `relative` bytes after H."""
        data, flags = f.data, f.flags
        compressed = flags & MASK_COMPRESSED
        encrypted = flags & MASK_ENCRYPTED
        if not (compressed or encrypted) or not data:
            return data
        key = file_key(f.name, flags, relative, len(data)) if encrypted else 0
        if flags & FLAG_SINGLE_UNIT:
            piece = compress_piece(data, f.level) if compressed else data
            return encrypt_block(piece, key) if encrypted else piece
        size = self.sector_size
        sectors = [data[i:i + size] for i in range(0, len(data), size)]
        stored = [compress_piece(s, f.level) if compressed else s for s in sectors]
        entries = len(sectors) + (1 if f.short_table else 2)
        offsets = [entries * 4]
        for piece in stored:
            offsets.append(offsets[-1] + len(piece))
        table = b""
        if f.checksums and not f.short_table:
            table = sparse_piece(struct.pack("<%dI" % len(stored), *[sector_checksum(p) for p in stored]))
        if not f.short_table:
            offsets.append(offsets[-1] + len(table))
        if encrypted:
            stored = [encrypt_block(p, (key + i) & M32) for i, p in enumerate(stored)]
        offset_table = struct.pack("<%dI" % len(offsets), *offsets)
        if encrypted:
            offset_table = encrypt_block(offset_table, (key - 1) & M32)
        return offset_table + b"".join(stored) + table

    def build(self):
        prefix_end, user_offset = self.header_offset()
        h = user_offset if user_offset is not None else prefix_end
        files = list(self.files)
        if self.write_listfile:
            names = sorted({_name_bytes(f.name) for f in files if f.listed})
            text = b"".join(n + b"\r\n" for n in names)
            files.append(_File(LISTFILE, text, FLAG_EXISTS | FLAG_COMPRESS | FLAG_SECTOR_CHECKSUMS, listed=False))
        if self.write_attributes:
            files.append(_File(ATTRIBUTES, b"", FLAG_EXISTS | FLAG_COMPRESS | FLAG_SECTOR_CHECKSUMS, listed=False))
        blocks, body = [], bytearray()
        digests = []
        for f in files:
            if f.name == ATTRIBUTES and self.write_attributes:
                f.data = self._attributes(files, digests)
            relative = 44 + len(body)
            stored = self._store(f, relative)
            blocks.append((relative, len(stored), len(f.data), f.flags))
            body += stored
            special = f.name in (LISTFILE, ATTRIBUTES, SIGNATURE)
            # A signature is written over its file after the archive is built: no CRC can cover it.
            crc = zlib.crc32(f.data) if (self.crc and f.name not in (ATTRIBUTES, SIGNATURE)) else 0
            md5 = hashlib.md5(f.data).digest() if (self.md5 and not special) else bytes(16)
            digests.append((crc, f.file_time, md5))

        count = self.hash_count or rewrite_hash_count(len(files))
        slots = [None] * count
        for index, f in enumerate(files):
            home = hash_name(f.name, 0) & (count - 1)
            for step in range(count):
                slot = (home + step) % count
                if slots[slot] is None:
                    slots[slot] = (hash_name(f.name, 1), hash_name(f.name, 2), f.locale, f.platform,
                                   HASH_DELETED if f.deleted else index)
                    break
            else:
                raise RuzError("hash table of %d slots is full" % count)
        hash_bytes = b"".join(b"\xff" * 16 if s is None else struct.pack("<IIHBBI", s[0], s[1], s[2], s[3], 0, s[4])
                              for s in slots)
        block_bytes = b"".join(struct.pack("<IIII", rel & M32, stored, size, flags)
                               for rel, stored, size, flags in blocks)
        hash_pos = 44 + len(body)
        block_pos = hash_pos + len(hash_bytes)
        extended = self.version >= 1 and (self.force_extended or any(b[0] > M32 for b in blocks))
        ext_pos = block_pos + len(block_bytes) if extended else 0
        ext_bytes = b"".join(struct.pack("<H", (b[0] >> 32) & 0xFFFF) for b in blocks) if extended else b""
        end = block_pos + len(block_bytes) + len(ext_bytes)
        header = struct.pack("<4sIIHHIIII", ARCHIVE_MAGIC, 32 if self.version == 0 else 44, end & M32,
                             self.version, _sector_shift(self.sector_size), hash_pos & M32, block_pos & M32,
                             count, len(blocks))
        if self.version != 0:
            header += struct.pack("<QHH", ext_pos, hash_pos >> 32, block_pos >> 32)
        header = header.ljust(44, b"\0")

        image = bytearray(self.host_prefix.ljust(prefix_end, b"\0"))
        if user_offset is not None:
            image += struct.pack("<4sII", USER_DATA_MAGIC, len(self.user_data), user_offset - prefix_end)
            image += self.user_data
            image = image.ljust(h, b"\0")
        image += header + body
        image += encrypt_block(hash_bytes, HASH_TABLE_KEY)
        image += encrypt_block(block_bytes, BLOCK_TABLE_KEY)
        image += ext_bytes
        return bytes(image)

    def _attributes(self, files, digests):
        # One element per block entry, the attributes file's own (last) entry all zero.
        n = len(files)
        rows = digests + [(0, 0, bytes(16))] * (n - len(digests))
        return (struct.pack("<II", 100, 7) + b"".join(struct.pack("<I", r[0]) for r in rows)
                + b"".join(struct.pack("<Q", r[1]) for r in rows) + b"".join(r[2] for r in rows))


def _sector_shift(sector_size):
    shift, units = 0, sector_size // 1024
    while units:
        shift, units = shift + 1, units >> 1
    return shift


# --- reader ---------------------------------------------------------------------------------

HEADER_FIELDS = ("magic", "header_size", "archive_size", "format_version", "sector_size_shift",
                 "hash_table_position", "block_table_position", "hash_table_count", "block_table_count",
                 "extended_block_table_position", "hash_table_position_high", "block_table_position_high")


def _parse_header(data, offset):
    if offset + 44 > len(data):
        return None
    fields = list(struct.unpack_from("<4sIIHHIIII", data, offset))
    if fields[3] == 0:
        fields += [0, 0, 0]
    else:
        fields += list(struct.unpack_from("<QHH", data, offset + 32))
    header = dict(zip(HEADER_FIELDS, fields))
    header["magic"] = struct.unpack("<I", fields[0])[0]
    return header


def _accept(header, offset, host_size):
    version, size = header["format_version"], header["header_size"]
    if version == 0 and size != 32 or version == 1 and size != 44 or version > 1 and size < 44:
        return None
    if header["sector_size_shift"] & 0xFF > 22:
        return None
    hash_pos = (header["hash_table_position_high"] << 32) | header["hash_table_position"]
    block_pos = (header["block_table_position_high"] << 32) | header["block_table_position"]
    far = max(hash_pos + 16 * header["hash_table_count"], block_pos + 16 * header["block_table_count"],
              header["extended_block_table_position"] + 2 * header["block_table_count"])
    end = offset + min(far, max(host_size - offset, 0))
    if hash_pos >= end - offset or block_pos >= end - offset:
        return None
    return end


class ArchiveReader:
    def __init__(self, data, only_at_zero=False, verify=True):
        self.data = bytes(data)
        self.verify = verify
        self.user_data = None
        self._find(only_at_zero)
        self._load_tables()

    def _find(self, only_at_zero):
        p = 0
        while p + 44 < len(self.data):
            magic = self.data[p:p + 4]
            if magic == ARCHIVE_MAGIC:
                header = _parse_header(self.data, p)
                end = _accept(header, p, len(self.data))
                if end is not None:
                    self.header, self.header_offset, self.archive_end = header, p, end
                    self.sector_size = 512 << (header["sector_size_shift"] & 0xFF)
                    return
            elif magic == USER_DATA_MAGIC:
                size, redirect = struct.unpack_from("<II", self.data, p + 4)
                if redirect:
                    self.user_data = (p + 12, size)
                    p += redirect
                    continue
            if only_at_zero:
                break
            p += 512
        raise RuzError("no archive header found")

    def _load_tables(self):
        h, header = self.header_offset, self.header
        hash_pos = h + ((header["hash_table_position_high"] << 32) | header["hash_table_position"])
        block_pos = h + ((header["block_table_position_high"] << 32) | header["block_table_position"])
        hash_count, block_count = header["hash_table_count"], header["block_table_count"]
        raw = self.data[hash_pos:hash_pos + 16 * hash_count]
        if len(raw) != 16 * hash_count:
            raise RuzError("hash table beyond the file")
        raw = decrypt_block(raw, HASH_TABLE_KEY)
        self.hash_table = [dict(zip(("check_a", "check_b", "locale", "platform", "reserved", "block_index"),
                                    struct.unpack_from("<IIHBBI", raw, 16 * i))) for i in range(hash_count)]
        for slot in self.hash_table:
            slot["reserved"] = 0
        raw = self.data[block_pos:block_pos + 16 * block_count]
        if len(raw) != 16 * block_count:
            raise RuzError("block table beyond the file")
        raw = decrypt_block(raw, BLOCK_TABLE_KEY)
        self.block_table = []
        for i in range(block_count):
            rel, stored, size, flags = struct.unpack_from("<IIII", raw, 16 * i)
            self.block_table.append({"relative": rel, "stored_size": stored, "file_size": size, "flags": flags})
        ext = header["extended_block_table_position"]
        if ext:
            raw = self.data[h + ext:h + ext + 2 * block_count]
            if len(raw) != 2 * block_count:
                raise RuzError("extended block table beyond the file")
            for i, entry in enumerate(self.block_table):
                entry["relative"] |= struct.unpack_from("<H", raw, 2 * i)[0] << 32
        for entry in self.block_table:
            entry["position"] = h + entry["relative"]

    def find(self, name):
        """The hash slot index of name (locale and platform 0), or None."""
        count = len(self.hash_table)
        if not count:
            return None
        home = hash_name(name, 0) & (count - 1)
        a, b = hash_name(name, 1), hash_name(name, 2)
        for step in range(count):
            slot = self.hash_table[(home + step) % count]
            if slot["block_index"] == HASH_EMPTY:
                return None
            if (slot["block_index"] != HASH_DELETED and slot["check_a"] == a and slot["check_b"] == b
                    and slot["locale"] == 0 and slot["platform"] == 0):
                return (home + step) % count
        return None

    def entry(self, name):
        slot = self.find(name)
        if slot is None:
            raise RuzError("%s: not in the archive" % name)
        index = self.hash_table[slot]["block_index"]
        if index >= len(self.block_table):
            raise RuzError("%s: block index %d out of range" % (name, index))
        return index, self.block_table[index]

    def read(self, name):
        index, entry = self.entry(name)
        flags, size, stored_size = entry["flags"], entry["file_size"], entry["stored_size"]
        if not flags & FLAG_EXISTS:
            raise RuzError("%s: entry not in use" % name)
        position = entry["position"]
        stored = self.data[position:position + stored_size]
        if len(stored) != stored_size:
            raise RuzError("%s: stored data beyond the file" % name)
        compressed, encrypted = flags & MASK_COMPRESSED, flags & MASK_ENCRYPTED
        if compressed and compressed not in (FLAG_COMPRESS,):
            raise RuzError("%s: unsupported compression flags 0x%X" % (name, compressed))
        if not (compressed or encrypted):
            if stored_size != size:
                raise RuzError("%s: plain entry with stored size %d, file size %d" % (name, stored_size, size))
            data = stored
        elif size == 0:
            data = b""
        else:
            key = file_key(name, flags, entry["relative"], size) if encrypted else 0
            if flags & FLAG_SINGLE_UNIT:
                piece = decrypt_block(stored, key) if encrypted else stored
                data = decompress_piece(piece, size) if compressed else piece
            else:
                data = self._read_sectors(name, stored, size, flags, key)
        if self.verify:
            self._verify(name, index, data, flags)
        return data

    def _read_sectors(self, name, stored, size, flags, key):
        encrypted = flags & MASK_ENCRYPTED
        sectors = -(-size // self.sector_size)
        entries = sectors + 2
        table = stored[:4 * entries]
        if len(table) < 4 * (entries - 1):
            raise RuzError("%s: sector offset table beyond the stored data" % name)
        table = table[:len(table) - len(table) % 4]
        if encrypted:
            table = decrypt_block(table, (key - 1) & M32)
        offsets = list(struct.unpack("<%dI" % (len(table) // 4), table))
        if offsets[0] == 4 * (entries - 1):
            offsets = offsets[:entries - 1]
        for i in range(1, sectors + 1):
            if offsets[i] <= offsets[i - 1] or offsets[i] > len(stored):
                raise RuzError("%s: bad sector offset table" % name)
        checksums = None
        if len(offsets) == entries and offsets[entries - 1] != offsets[entries - 2]:
            span = stored[offsets[sectors]:offsets[sectors + 1]]
            if offsets[sectors + 1] < offsets[sectors] or len(span) > 4 * sectors:
                raise RuzError("%s: bad checksum table span" % name)
            checksums = struct.unpack("<%dI" % sectors, decompress_piece(span, 4 * sectors))
        out = bytearray()
        for i in range(sectors):
            raw_length = min(self.sector_size, size - i * self.sector_size)
            piece = stored[offsets[i]:offsets[i + 1]]
            if encrypted:
                piece = decrypt_block(piece, (key + i) & M32)
            if checksums and checksums[i] and sector_checksum(piece) != checksums[i]:
                raise RuzError("%s: checksum of sector %d does not match" % (name, i))
            if len(piece) != raw_length and not flags & MASK_COMPRESSED:
                raise RuzError("%s: raw sector %d of %d bytes" % (name, i, len(piece)))
            out += decompress_piece(piece, raw_length)
        return bytes(out)

    def _verify(self, name, index, data, flags):
        if name in (ATTRIBUTES,) or self.find(ATTRIBUTES) is None:
            return
        attributes = self.attributes()
        if "crc32" in attributes and attributes["crc32"][index] and zlib.crc32(data) != attributes["crc32"][index]:
            raise RuzError("%s: CRC-32 does not match" % name)
        if "md5" in attributes and any(attributes["md5"][index]) and \
                hashlib.md5(data).digest() != attributes["md5"][index]:
            raise RuzError("%s: MD5 does not match" % name)

    def attributes(self):
        """The blocks of "(attributes)": lists indexed by block, under "crc32", "time", "md5"."""
        if getattr(self, "_attributes", None) is None:
            verify, self.verify = self.verify, False
            data = self.read(ATTRIBUTES)
            self.verify = verify
            n = len(self.block_table)
            if len(data) < 8:
                raise RuzError("attributes file of %d bytes" % len(data))
            version, flags = struct.unpack_from("<II", data, 0)
            result, pos = {"version": version, "flags": flags}, 8
            for bit, key, width in ((1, "crc32", 4), (2, "time", 8), (4, "md5", 16)):
                if flags & bit:
                    block = data[pos:pos + width * n]
                    if len(block) != width * n:
                        raise RuzError("attributes file too short")
                    if width == 16:
                        result[key] = [block[16 * i:16 * i + 16] for i in range(n)]
                    else:
                        result[key] = list(struct.unpack("<%d%s" % (n, "I" if width == 4 else "Q"), block))
                    pos += width * n
            self._attributes = result
        return self._attributes

    def listfile(self):
        text = self.read(LISTFILE)
        names, line = [], bytearray()
        for byte in text:
            if byte in (13, 10):
                if line:
                    names.append(line.decode("utf-8"))
                line = bytearray()
            else:
                line.append(byte)
        return names


# --- command line ---------------------------------------------------------------------------

def _parse_entry(spec, from_file):
    name, _, rest = spec.partition("=")
    value, _, options = rest.partition(";")
    data = open(value, "rb").read() if from_file else value.encode("utf-8")
    kwargs = {"form": "zlib"}
    for option in filter(None, options.split(",")):
        key, _, arg = option.partition("=")
        if key in ("plain", "zlib", "single"):
            kwargs["form"] = key
        elif key == "encrypt":
            kwargs["encrypt"] = True
        elif key == "poskey":
            kwargs["position_key"] = True
        elif key == "nochecksums":
            kwargs["checksums"] = False
        elif key == "shorttable":
            kwargs["short_table"] = True
        elif key == "unlisted":
            kwargs["listed"] = False
        elif key == "deleted":
            kwargs["deleted"] = True
        elif key in ("locale", "platform"):
            kwargs[key] = int(arg, 0)
        elif key == "level":
            kwargs["level"] = int(arg)
        elif key == "time":
            kwargs["file_time"] = int(arg, 0)
        elif key == "flags":
            kwargs["extra_flags"] = int(arg, 0)
        else:
            raise RuzError("unknown file option %r" % option)
    return name, data, kwargs


def _create(args):
    out, options = args[0], args[1:]
    writer_args, entries = {}, []
    i = 0
    while i < len(options):
        option = options[i]
        if option in ("--no-listfile", "--no-attributes", "--md5", "--extended"):
            key = {"--no-listfile": "listfile", "--no-attributes": "attributes", "--md5": "md5",
                   "--extended": "force_extended"}[option]
            writer_args[key] = option in ("--md5", "--extended")
            i += 1
            continue
        value = options[i + 1]
        i += 2
        if option == "--version":
            writer_args["version"] = int(value)
        elif option == "--sector-size":
            writer_args["sector_size"] = int(value)
        elif option == "--hash-count":
            writer_args["hash_count"] = int(value)
        elif option == "--user-data-size":
            writer_args["user_data"] = bytes((k * 7) & 0xFF for k in range(int(value)))
        elif option == "--host-prefix-size":
            writer_args["host_prefix"] = b"\x4d" * int(value)
        elif option in ("--file", "--text", "--marker"):
            entries.append((option, value))
        else:
            raise RuzError("unknown option %s" % option)
    writer = ArchiveWriter(**writer_args)
    for option, value in entries:
        if option == "--marker":
            writer.add_delete_marker(value)
        else:
            name, data, kwargs = _parse_entry(value, option == "--file")
            writer.add(name, data, **kwargs)
    with open(out, "wb") as handle:
        handle.write(writer.build())


def _dump(reader):
    lines = ["header_offset %d" % reader.header_offset, "archive_end %d" % reader.archive_end,
             "sector_size %d" % reader.sector_size]
    if reader.user_data:
        lines.append("user_data %d %d" % reader.user_data)
    lines += ["%s %d" % (field, reader.header[field]) for field in HEADER_FIELDS]
    for i, s in enumerate(reader.hash_table):
        lines.append("hash %d %d %d %d %d %d" % (i, s["check_a"], s["check_b"], s["locale"], s["platform"],
                                                 s["block_index"]))
    for i, b in enumerate(reader.block_table):
        lines.append("block %d %d %d %d %d" % (i, b["position"], b["stored_size"], b["file_size"], b["flags"]))
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    command, args = argv[1], argv[2:]
    try:
        if command == "create":
            _create(args)
        elif command == "list":
            for name in ArchiveReader(open(args[0], "rb").read()).listfile():
                print(name)
        elif command == "extract":
            with open(args[2], "wb") as handle:
                handle.write(ArchiveReader(open(args[0], "rb").read()).read(args[1]))
        elif command == "dump":
            reader = ArchiveReader(open(args[0], "rb").read(), only_at_zero="--at-zero" in args[1:])
            sys.stdout.write(_dump(reader))
        elif command == "hash":
            for name in args:
                print(" ".join("%08X" % hash_name(name, t) for t in range(4)))
        elif command == "cipher":
            mode, key, data = args[0], int(args[1], 0), bytes.fromhex(args[2])
            print((encrypt_block if mode == "encrypt" else decrypt_block)(data, key).hex())
        else:
            sys.stderr.write("ruzfix: unknown command %s\n" % command)
            return 2
    except (RuzError, OSError, IndexError, ValueError) as error:
        sys.stderr.write("ruzfix: %s\n" % error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
