#!/usr/bin/env python3
"""Follows docs/patches.md as a user would: runs its shell blocks, in order, in an empty folder with the
variables the page names set (the archive tool, the program trusting the test keys, the test key
file), and checks that the game then holds what the page says the patch makes of it.

usage: test_patch_page.py RUZ UPDATER PAGE
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOLS = os.path.dirname(os.path.abspath(__file__))
RUZ = UPDATER = PAGE = None


def shell_blocks(text):
    return re.findall(r"^```sh\n(.*?)^```$", text, re.S | re.M)


class PatchPageTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="patch-page-")
        self.work = os.path.join(self.dir, "work")
        os.mkdir(self.work)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def game(self, *parts):
        return os.path.join(self.work, "MyGame", *parts)

    def ruz(self, *args):
        result = subprocess.run([RUZ] + list(args), capture_output=True, text=True, cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_the_pages_commands_build_sign_and_install_a_patch(self):
        with open(PAGE) as f:
            blocks = shell_blocks(f.read())
        self.assertGreaterEqual(len(blocks), 5)
        keys = os.path.join(self.dir, "keys.txt")
        subprocess.run([sys.executable, os.path.join(TOOLS, "sign_archive.py"), "keys", keys, "--private"], check=True)
        os.mkdir(os.path.join(self.dir, "tmp"))
        environment = dict(os.environ, ruz=RUZ, updater=UPDATER, keys=keys, TMPDIR=os.path.join(self.dir, "tmp"),
                           TARNVALE_DRIVE_C=os.path.join(self.dir, "drive-c"))
        script = "set -euo pipefail\n" + "\n".join(blocks)
        run = subprocess.run(["bash", "-c", script], cwd=self.work, env=environment, capture_output=True, text=True,
                             timeout=120)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("strong signature: verified", run.stdout)
        self.assertEqual(run.stderr.strip().splitlines()[-1], "The update was installed.", run.stderr)

        with open(self.game("Data", "settings.ini"), "rb") as f:
            self.assertEqual(f.read(), b"volume=7\nmusic=on\n")
        self.assertFalse(os.path.exists(self.game("Data", "obsolete.txt")))
        self.assertTrue(os.path.exists(self.game("EmberholtLog.html")))
        listing = self.ruz("list", self.game("Data", "common.RUZ"))
        self.assertIn("Interface\\old.txt", listing)
        listing = self.ruz("list", self.game("Data", "patch.RUZ"))
        self.assertRegex(listing, r"marker +- +- +Interface\\old\.txt")
        self.ruz("extract", "-o", os.path.join(self.dir, "patched"), self.game("Data", "patch.RUZ"),
                 "Interface\\credits.txt")
        with open(os.path.join(self.dir, "patched", "Interface", "credits.txt"), "rb") as f:
            self.assertEqual(f.read(), b"Made by me\n")
        # The language's backup archive keeps the copy of the file on disk, now the new one.
        self.ruz("extract", "-o", os.path.join(self.dir, "backup"), self.game("Data", "enUS", "backup-enUS.RUZ"),
                 "Data\\settings.ini")
        with open(os.path.join(self.dir, "backup", "Data", "settings.ini"), "rb") as f:
            self.assertEqual(f.read(), b"volume=7\nmusic=on\n")
        self.assertTrue(os.path.isdir(self.game("Cache", "QDB", "enUS")))
        # The page's texts leave no key unsentenced, on the console or in the install log.
        with open(self.game("EmberholtLog.html"), encoding="utf-8") as f:
            log = f.read()
        self.assertEqual(re.findall(r"<[A-Za-z%][^ <>]*>", run.stdout + run.stderr), [])
        self.assertEqual(re.findall(r"&lt;[A-Za-z%].*?&gt;", log), [])


if __name__ == "__main__":
    RUZ, UPDATER, PAGE = (os.path.abspath(a) for a in sys.argv[1:4])
    del sys.argv[1:4]
    unittest.main()
