#!/usr/bin/env python3
"""Tests of the ruz tool: archives written by the independent fixture tool (ruzfix.py) and signed by
sign_archive.py are listed, extracted and verified by ruz; damaged and bad input must fail clearly.

usage: test_ruz.py RUZ_BINARY
"""
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ruzfix  # noqa: E402
import sign_archive  # noqa: E402

TOOLS = os.path.dirname(os.path.abspath(__file__))
RUZ = None


def run(*args, check=None, cwd=None):
    result = subprocess.run([RUZ] + list(args), capture_output=True, text=True, cwd=cwd)
    if check is not None:
        assert result.returncode == check, (args, result.returncode, result.stdout, result.stderr)
    return result


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def sign(*args):
    subprocess.run([sys.executable, os.path.join(TOOLS, "sign_archive.py")] + list(args), check=True)


def tree_files(seed=1):
    """A small folder tree: text that compresses, random bytes that do not, an empty file, a file of
    exactly one sector and one sector and a byte."""
    rng = random.Random(seed)
    words = [b"ember", b"holt", b"tarn", b"vale", b" ", b"\n", b"patch", b"0123"]
    text = b"".join(rng.choice(words) for _ in range(20000))
    return {
        "readme.txt": text[:5000],
        "data\\big.txt": text,
        "data\\noise.bin": bytes(rng.getrandbits(8) for _ in range(9000)),
        "data\\deep\\empty.dat": b"",
        "data\\deep\\sector.bin": text[:4096],
        "data\\deep\\sector1.bin": text[:4097],
    }


class RuzTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ruz-test-")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write_archive(self, name, files, form="zlib", **writer):
        w = ruzfix.ArchiveWriter(**writer)
        for file_name, data in files.items():
            w.add(file_name, data, form=form)
        with open(self.path(name), "wb") as f:
            f.write(w.build())
        return self.path(name)

    def read_tree(self, root):
        found = {}
        for folder, _, names in os.walk(root):
            for n in names:
                full = os.path.join(folder, n)
                found[os.path.relpath(full, root).replace("/", "\\")] = read_bytes(full)
        return found

    def test_lists_and_extracts_what_the_fixture_tool_wrote(self):
        files = tree_files()
        for form in ("plain", "zlib", "single"):
            with self.subTest(form=form):
                archive = self.write_archive("a.ruz", files, form=form, md5=True)
                listing = run("list", archive, check=0).stdout.splitlines()
                names = [line.split()[-1] for line in listing[1:]]
                self.assertEqual(sorted(names), sorted(files))
                for line in listing[1:]:
                    size, stored, flags, compression, crc, md5, name = line.split()
                    self.assertEqual(int(size), len(files[name]))
                    self.assertEqual(crc, "%08x" % ruzfix.zlib.crc32(files[name]))
                    self.assertEqual(md5, ruzfix.hashlib.md5(files[name]).hexdigest())
                    if form == "plain" or not files[name]:
                        self.assertIn(compression, ("none", "-"))
                out = self.path("out-" + form)
                run("extract", "-o", out, archive, check=0)
                self.assertEqual(self.read_tree(out), files)
                result = run("verify", archive, check=0)
                # The count names the listed files and the special files apart.
                counts = re.search(r"files: (\d+) intact, 0 damaged \((\d+) listed, (\d) special: \(listfile\)",
                                   result.stdout)
                self.assertIsNotNone(counts, result.stdout)
                intact, listed, special = map(int, counts.groups())
                self.assertEqual((intact, listed), (len(files) + special, len(files)))

    def write_tree(self, root, files):
        for name, data in files.items():
            path = os.path.join(root, *name.split("\\"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    def test_round_trips_a_folder_tree_with_every_compression(self):
        files = tree_files(2)
        self.write_tree(self.path("tree"), files)
        for compression, extra in (("none", []), ("zlib", []), ("zlib", ["--option", "1"]), ("bzip2", []),
                                   ("lzma", []), ("sparse", []), ("sparse+zlib", []),
                                   ("sparse+bzip2", []), ("zlib,bzip2,lzma", []), ("lzma", ["--single"]),
                                   ("zlib", ["-s", "512"])):
            with self.subTest(compression=compression, extra=extra):
                archive = self.path("t.ruz")
                run("create", "--replace", "-c", compression, *extra, archive, self.path("tree"), check=0)
                # The fixture tool reads what the library wrote (it decodes zlib and sparse only; the
                # list file is compressed like the files).
                if compression in ("none", "zlib", "sparse", "sparse+zlib"):
                    reader = ruzfix.ArchiveReader(read_bytes(archive))
                    self.assertEqual(sorted(reader.listfile()), sorted(files))
                    for name, data in files.items():
                        self.assertEqual(reader.read(name), data, name)
                out = self.path("out")
                shutil.rmtree(out, ignore_errors=True)
                run("extract", "-o", out, archive, check=0)
                self.assertEqual(self.read_tree(out), files)
                run("verify", archive, check=0)

    def test_changes_delete_mark_and_copy(self):
        files = tree_files(3)
        self.write_tree(self.path("tree"), files)
        archive, other = self.path("a.ruz"), self.path("b.ruz")
        run("create", archive, self.path("tree"), check=0)
        run("add", "-C", "more", "-c", "bzip2", archive, self.path("tree/readme.txt"), check=0)
        run("delete", archive, "data/noise.bin", check=0)
        run("mark", archive, "old\\gone.txt", check=0)
        result = run("mark", archive, "readme.txt", check=1)
        self.assertIn("the name exists already; delete it first", result.stderr)
        result = run("add", archive, self.path("tree/readme.txt"), check=1)
        self.assertIn("readme.txt", result.stderr)
        self.assertIn("the name exists already; give --replace to replace it", result.stderr)
        run("add", "--replace", archive, self.path("tree/readme.txt"), check=0)
        listing = run("list", archive, check=0).stdout
        self.assertIn("more\\readme.txt", listing)
        self.assertNotIn("noise.bin", listing)
        self.assertRegex(listing, r"marker +- +- +old\\gone\.txt")
        run("delete", archive, "no-such-file", check=1)

        run("create", other, check=0)
        run("copy", archive, other, "data\\deep", "more/readme.txt", check=0)
        out = self.path("out")
        run("extract", "-o", out, other, check=0)
        expected = {n: d for n, d in files.items() if n.startswith("data\\deep\\")}
        expected["more\\readme.txt"] = files["readme.txt"]
        self.assertEqual(self.read_tree(out), expected)
        run("verify", other, check=0)
        run("copy", archive, other, "missing", check=1)

        result = run("create", archive, check=1)
        self.assertIn("exists already", result.stderr)
        result = run("create", "-s", "1000", self.path("c.ruz"), check=1)
        self.assertIn("sector size", result.stderr)
        self.assertFalse(os.path.exists(self.path("c.ruz")))
        for compression in ("rle", "implode"):
            result = run("create", "-c", compression, self.path("d.ruz"), self.path("tree"), check=1)
            self.assertIn("not a compression", result.stderr)
            self.assertFalse(os.path.exists(self.path("d.ruz")))
        # A create that fails on its files leaves no archive, and one it was to replace as it was.
        before = read_bytes(archive)
        for args in (("create", self.path("e.ruz")), ("create", "--replace", archive)):
            with self.subTest(args=args):
                run(*args, self.path("tree"), self.path("no-such-file"), check=1)
                self.assertEqual(read_bytes(archive), before)
                self.assertFalse(os.path.exists(self.path("e.ruz")))
                self.assertEqual(sorted(os.listdir(self.dir)), ["a.ruz", "b.ruz", "out", "tree"])

    def test_extracts_one_file_and_one_folder(self):
        files = tree_files()
        archive = self.write_archive("a.ruz", files)
        run("extract", "-o", self.path("one"), archive, "data/deep/sector1.bin", check=0)
        self.assertEqual(self.read_tree(self.path("one")), {"data\\deep\\sector1.bin": files["data\\deep\\sector1.bin"]})
        run("extract", "-o", self.path("folder"), archive, "data\\deep", check=0)
        self.assertEqual(sorted(self.read_tree(self.path("folder"))),
                         sorted(n for n in files if n.startswith("data\\deep\\")))
        result = run("extract", "-o", self.path("none"), archive, "missing.txt", check=1)
        self.assertIn("no such file or folder", result.stderr)

    def test_names_where_it_extracts_and_its_version(self):
        files = tree_files()
        archive = self.write_archive("a.ruz", files)
        os.mkdir(self.path("here"))
        result = run("extract", archive, cwd=self.path("here"), check=0)
        self.assertIn("extracting into %s (no -o given: the current folder)" % os.path.realpath(self.path("here")),
                      result.stdout)
        self.assertEqual(self.read_tree(self.path("here")), files)
        result = run("extract", "-o", self.path("there"), archive, check=0)
        self.assertNotIn("extracting into", result.stdout)
        result = run("--version", check=0)
        self.assertRegex(result.stdout, r"^ruz \d+\.\d+\.\d+\.\d+\n$")

    def test_lists_delete_markers(self):
        w = ruzfix.ArchiveWriter()
        w.add("kept.txt", b"kept")
        w.add_delete_marker("gone\\old.txt")
        with open(self.path("m.ruz"), "wb") as f:
            f.write(w.build())
        listing = run("list", self.path("m.ruz"), check=0).stdout
        self.assertRegex(listing, r"marker +- +- +gone\\old\.txt")

    def test_damage_is_reported(self):
        files = tree_files()
        archive = self.write_archive("a.ruz", files, md5=True)
        data = bytearray(read_bytes(archive))
        reader = ruzfix.ArchiveReader(bytes(data))
        _, entry = reader.entry("data\\big.txt")
        data[entry["position"] + entry["stored_size"] // 2] ^= 0x41
        write_bytes(archive, data)
        result = run("verify", archive, check=1)
        self.assertIn("data\\big.txt: damaged", result.stderr)
        self.assertIn("1 damaged", result.stdout)
        out = self.path("out")
        run("extract", "-o", out, archive, check=1)
        self.assertNotIn("data\\big.txt", self.read_tree(out), "a damaged file leaves nothing behind")
        self.assertIn("readme.txt", self.read_tree(out))

    def test_damaged_tables_fail_naming_the_archive_as_typed(self):
        def build(**writer):
            unlisted = writer.pop("unlisted", False)
            w = ruzfix.ArchiveWriter(**writer)
            w.add("a.txt", b"alpha " * 500)
            w.add("b.txt", b"beta " * 300, listed=not unlisted)
            w.add("c.txt", b"gamma " * 200)
            return bytearray(w.build())

        def block_position(data, index, position):
            reader = ruzfix.ArchiveReader(bytes(data), verify=False)
            start = reader.header_offset + reader.header["block_table_position"]
            end = start + 16 * reader.header["block_table_count"]
            raw = bytearray(ruzfix.decrypt_block(bytes(data[start:end]), ruzfix.BLOCK_TABLE_KEY))
            struct.pack_into("<I", raw, 16 * index, position)
            data[start:end] = ruzfix.encrypt_block(bytes(raw), ruzfix.BLOCK_TABLE_KEY)
            return data

        def header_field(data, offset, form, value):
            struct.pack_into(form, data, offset, value)
            return data

        cases = {
            "hash table of 12 slots": (build(hash_count=12), "Unable to read archive hash table"),
            "slots past the block table": (header_field(build(), 28, "<I", 2), "name blocks past the block table"),
            "a block past the end": (block_position(build(), 1, 0x7FFFFF00), "lie past the end of the archive"),
            "an incomplete list file": (build(unlisted=True), "has an incomplete listfile"),
            "an unreadable extended table": (header_field(build(force_extended=True), 32, "<Q", 1 << 40),
                                             "Unable to read extended block table"),
        }
        for what, (data, damage) in cases.items():
            with self.subTest(what):
                write_bytes(self.path("d.ruz"), data)
                shutil.rmtree(self.path("out"), ignore_errors=True)
                for args in (("verify", "d.ruz"), ("extract", "-o", "out", "d.ruz")):
                    result = run(*args, check=1, cwd=self.dir)
                    lines = result.stderr.splitlines()
                    self.assertTrue(lines and all(line.startswith("ruz: ") for line in lines), result.stderr)
                    self.assertTrue(any(damage in line and "d.ruz" in line for line in lines), result.stderr)
                    self.assertNotIn(":\\", result.stderr + result.stdout)
        # Nothing is written into an archive whose tables contradict themselves.
        write_bytes(self.path("d.ruz"), cases["a block past the end"][0])
        write_bytes(self.path("new.txt"), b"new")
        result = run("add", "d.ruz", "new.txt", check=1, cwd=self.dir)
        self.assertIn("ruz: d.ruz: the archive's tables are damaged", result.stderr)
        self.assertEqual(read_bytes(self.path("d.ruz")), bytes(cases["a block past the end"][0]))

    def test_bad_input_fails_clearly(self):
        archive = self.write_archive("a.ruz", tree_files())
        whole = read_bytes(archive)
        write_bytes(self.path("cut.ruz"), whole[:len(whole) - 100])
        write_bytes(self.path("text.ruz"), b"no archive here\n" * 100)
        cases = [
            (("list", self.path("missing.ruz")), 1, "no such file"),
            (("list", self.path("text.ruz")), 1, "not an archive"),
            (("list", self.path("cut.ruz")), 1, "damaged or cut short"),
            (("verify", self.path("cut.ruz")), 1, "damaged or cut short"),
            (("list", self.dir), 1, "not a file"),
            (("frobnicate", archive), 2, "unknown command"),
            (("list",), 2, "wrong operands"),
            (("--no-such-option", "list", archive), 2, "unknown option"),
            ((), 2, "no command"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                result = run(*args, check=status)
                own = [line for line in result.stderr.splitlines() if line.startswith("ruz: ")]
                self.assertTrue(any(message in line for line in own), result.stderr)

    def test_names_that_leave_the_output_folder_are_refused(self):
        w = ruzfix.ArchiveWriter()
        w.add("..\\escape.txt", b"out")
        w.add("fine.txt", b"in")
        with open(self.path("evil.ruz"), "wb") as f:
            f.write(w.build())
        out = self.path("out")
        result = run("extract", "-o", out, self.path("evil.ruz"), check=1)
        self.assertIn("leaves the output folder", result.stderr)
        self.assertFalse(os.path.exists(self.path("escape.txt")))
        self.assertEqual(self.read_tree(out), {"fine.txt": b"in"})

    def test_verifies_signatures_with_given_keys(self):
        keys = self.path("keys.txt")
        sign("keys", keys)
        w = ruzfix.ArchiveWriter()
        w.add("a.txt", b"signed content" * 100)
        w.add("(signature)", bytes(72), form="plain", listed=False)
        archive = self.path("s.ruz")
        with open(archive, "wb") as f:
            f.write(w.build())
        sign("weak-archive", archive)
        sign("strong-archive", archive, "--text", "Kelvarn")
        result = run("verify", "--keys", keys, "--text", "Kelvarn", archive, check=0)
        self.assertIn("weak signature: verified", result.stdout)
        self.assertIn("strong signature: verified", result.stdout)
        result = run("verify", "--keys", keys, archive, check=1)
        self.assertIn("strong signature: DOES NOT VERIFY", result.stdout)
        run("verify", "--keys", self.path("missing-keys.txt"), archive, check=1)
        # Without a text the key file's own strong text is the one bound to the signature.
        sign("strong-archive", archive, "--text", sign_archive.STRONG_TEXT)
        result = run("verify", "--keys", keys, archive, check=0)
        self.assertIn("strong signature: verified", result.stdout)

    def test_signs_with_given_test_keys(self):
        private, public = self.path("private.txt"), self.path("public.txt")
        sign("keys", private, "--private")
        sign("keys", public)
        files = tree_files(4)
        self.write_tree(self.path("tree"), files)
        archive = self.path("a.ruz")
        run("create", archive, self.path("tree"), check=0)
        run("sign", "-k", private, "-t", "Kelvarn", archive, check=0)
        result = run("verify", "-k", public, "-t", "Kelvarn", archive, check=0)
        self.assertIn("weak signature: verified", result.stdout)
        self.assertIn("strong signature: verified", result.stdout)
        listing = run("list", archive, check=0).stdout
        self.assertNotIn("(signature)", listing)
        # Signing again replaces both signatures; a change afterwards breaks them. Without a text the
        # strong signature binds the key file's, as verify checks it; the empty text binds none.
        run("sign", "-k", private, archive, check=0)
        run("verify", "-k", private, archive, check=0)
        run("verify", "-k", public, "-t", "", archive, check=1)
        run("sign", "-k", private, "-t", "", archive, check=0)
        run("verify", "-k", public, "-t", "", archive, check=0)
        run("verify", "-k", public, archive, check=1)
        run("add", archive, self.path("tree/readme.txt"), "-C", "late", check=0)
        # The change drops the weak signature and moves the tables over the strong block.
        result = run("verify", "-k", public, archive)
        self.assertIn("weak signature: none", result.stdout)
        self.assertNotIn("strong signature: verified", result.stdout)
        run("sign", "-k", private, "--strong", "-t", sign_archive.STRONG_TEXT, archive, check=0)
        result = run("verify", "-k", public, archive, check=0)
        self.assertIn("strong signature: verified", result.stdout)
        result = run("sign", "-k", public, archive, check=1)
        self.assertIn("no private exponent", result.stderr)
        run("sign", archive, check=2)


if __name__ == "__main__":
    RUZ = os.path.abspath(sys.argv.pop(1))
    unittest.main()
