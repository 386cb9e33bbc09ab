#!/usr/bin/env python3
"""Self-test of ruzfix.py: the sparse coder's known streams, the cipher's inverse, and archives of
every form and placement read back by its own reader. Run: python3 tests/tools/test_ruzfix.py"""
import os
import random
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ruzfix  # noqa: E402


class Sparse(unittest.TestCase):
    def test_known_streams(self):
        cases = [
            (bytes(8), "0000000805"),
            (b"AB" + bytes(10), "0000000c81414207"),
            (bytes(131), "00000083007d"),
        ]
        for plain, stream in cases:
            self.assertEqual(ruzfix.sparse_encode(plain).hex(), stream)
            self.assertEqual(ruzfix.sparse_decode(bytes.fromhex(stream)), plain)

    def test_literal_run_of_129(self):
        stream = ruzfix.sparse_encode(bytes(range(1, 130)))
        self.assertEqual(stream[4], 0x80)
        self.assertEqual(stream[6], 0xFF)

    def test_round_trip(self):
        rnd = random.Random(7)
        for n in range(1, 700):
            data = bytes(rnd.choice((0, 0, 0, 1, 0xFF)) for _ in range(n))
            self.assertEqual(ruzfix.sparse_decode(ruzfix.sparse_encode(data)), data)

    def test_short_or_overrunning_streams_fail(self):
        with self.assertRaises(ruzfix.RuzError):
            ruzfix.sparse_decode(b"\0\0\0\1")
        with self.assertRaises(ruzfix.RuzError):
            ruzfix.sparse_decode(b"\0\0\0\x10\x85ab")


class Cipher(unittest.TestCase):
    def test_inverse_and_plain_tail(self):
        data = bytes(range(67))
        enciphered = ruzfix.encrypt_block(data, 0xDEADBEEF)
        self.assertEqual(enciphered[64:], data[64:])
        self.assertEqual(ruzfix.decrypt_block(enciphered, 0xDEADBEEF), data)

    def test_hash_ignores_case_and_separator(self):
        for t in range(4):
            self.assertEqual(ruzfix.hash_name("Dir/File.TXT", t), ruzfix.hash_name("dir\\file.txt", t))
        self.assertEqual(ruzfix.hash_name("", 2), ruzfix.HASH_START_A)


class Archives(unittest.TestCase):
    def build(self, **options):
        rnd = random.Random(3)
        big = bytes(rnd.randrange(4) for _ in range(5000))
        w = ruzfix.ArchiveWriter(sector_size=512, md5=True, **options)
        w.add("dir/one.txt", b"hello world" * 100)
        w.add("plain.bin", big, form="plain")
        w.add("enc", big, encrypt=True)
        w.add("single", big, form="single", position_key=True)
        w.add("plainenc", big, form="plain", encrypt=True)
        w.add("nosums", big, checksums=False)
        w.add("short", big, short_table=True, encrypt=True)
        w.add("empty", b"")
        w.add("exact", bytes(512))
        w.add_delete_marker("gone")
        return big, w.build()

    def test_every_form_and_placement(self):
        for version in (0, 1):
            for user_data, prefix, offset in ((None, b"", 0), (b"u" * 100, b"", 512), (b"u" * 501, b"", 1024),
                                              (None, b"M" * 1400, 1536), (b"u" * 20, b"M" * 600, 1536)):
                big, image = self.build(version=version, user_data=user_data, host_prefix=prefix)
                r = ruzfix.ArchiveReader(image)
                self.assertEqual(r.header_offset, offset)
                self.assertEqual(r.archive_end, len(image))
                self.assertEqual(r.read("DIR\\ONE.TXT"), b"hello world" * 100)
                for name in ("plain.bin", "enc", "single", "plainenc", "nosums", "short"):
                    self.assertEqual(r.read(name), big, name)
                self.assertEqual(r.read("empty"), b"")
                self.assertEqual(r.read("exact"), bytes(512))
                self.assertEqual(r.listfile(), sorted(["dir\\one.txt", "plain.bin", "enc", "single", "plainenc",
                                                       "nosums", "short", "empty", "exact", "gone"]))
                attributes = r.attributes()
                self.assertEqual((attributes["version"], attributes["flags"]), (100, 7))
                self.assertEqual(len(attributes["crc32"]), len(r.block_table))
                self.assertEqual(attributes["crc32"][-1], 0)

    def test_found_only_at_zero_when_asked(self):
        _, image = self.build(host_prefix=b"M" * 600)
        with self.assertRaises(ruzfix.RuzError):
            ruzfix.ArchiveReader(image, only_at_zero=True)

    def test_damaged_sector_fails_its_checksum(self):
        w = ruzfix.ArchiveWriter(sector_size=512, attributes=False)
        w.add("a", bytes(range(256)) * 8)
        image = bytearray(w.build())
        r = ruzfix.ArchiveReader(bytes(image))
        _, entry = r.entry("a")
        image[entry["position"] + 4 * 6 + 3] ^= 0x40  # inside sector 0, after the 6-entry offset table
        with self.assertRaises(ruzfix.RuzError):
            ruzfix.ArchiveReader(bytes(image)).read("a")

    def test_rejected_headers(self):
        _, image = self.build()
        for offset, value, fmt in ((4, 32, "<I"), (14, 23, "<H")):  # v1 with size 32; shift 23
            broken = bytearray(image)
            struct.pack_into(fmt, broken, offset, value)
            with self.assertRaises(ruzfix.RuzError):
                ruzfix.ArchiveReader(bytes(broken))

    def test_redirect_of_zero_is_no_header(self):
        image = struct.pack("<4sII", b"RUZ\x1b", 0, 0) + bytes(100)
        with self.assertRaises(ruzfix.RuzError):
            ruzfix.ArchiveReader(image)

    def test_probe_walks_past_deleted_slots_and_stops_at_empty_ones(self):
        w = ruzfix.ArchiveWriter(hash_count=4, listfile=False, attributes=False)
        names = ["a", "b", "c"]
        for name in names:
            w.add(name, name.encode(), form="plain")
        r = ruzfix.ArchiveReader(w.build())
        for name in names:
            slot = r.find(name)
            home = ruzfix.hash_name(name, 0) & 3
            if slot == home:
                continue
            before = (slot - 1) % 4
            r.hash_table[before]["block_index"] = ruzfix.HASH_DELETED
            self.assertEqual(r.find(name), slot)
            r.hash_table[before]["block_index"] = ruzfix.HASH_EMPTY
            self.assertIsNone(r.find(name))
            break
        else:
            self.skipTest("every name sits in its home slot")
        full = ruzfix.ArchiveReader(w.build())
        for slot in full.hash_table:
            if slot["block_index"] == ruzfix.HASH_EMPTY:
                slot["block_index"] = ruzfix.HASH_DELETED
        self.assertIsNone(full.find("absent"))  # back at home: the probe ends

    def test_hand_made_special_files_locales_and_deleted_entries(self):
        w = ruzfix.ArchiveWriter(listfile=False, attributes=False)
        w.add("a.txt", b"a", form="plain")
        w.add("b.txt", b"b", form="plain", locale=0x409)
        w.add("gone.txt", b"gone", form="plain", deleted=True)
        w.add("(listfile)", b"a.txt\r\n\n\rb.txt", form="plain", listed=False)
        r = ruzfix.ArchiveReader(w.build())
        self.assertEqual(r.listfile(), ["a.txt"])  # a last line without its end is not a name
        self.assertEqual(r.read("a.txt"), b"a")
        self.assertIsNone(r.find("b.txt"))  # only neutral slots are found
        self.assertTrue(any(s["locale"] == 0x409 for s in r.hash_table))
        self.assertIsNone(r.find("gone.txt"))
        deleted = [s for s in r.hash_table if s["block_index"] == ruzfix.HASH_DELETED]
        self.assertEqual(len(deleted), 1)
        self.assertEqual(deleted[0]["check_a"], ruzfix.hash_name("gone.txt", 1))
        self.assertFalse(r.block_table[2]["flags"] & ruzfix.FLAG_EXISTS)

    def test_rewrite_hash_counts(self):
        for entries, count in ((2, 4), (3, 4), (6, 8), (40000, 65536), (49153, 65536), (70000, 131072)):
            self.assertEqual(ruzfix.rewrite_hash_count(entries), count)


if __name__ == "__main__":
    unittest.main()
