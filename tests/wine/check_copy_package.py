"""Tests of the step that takes a package into a prepared launcher copy.

    /usr/bin/python3 tests/wine/check_copy_package.py

stub/copy_package.cmake copies a package for vesk_add_prepared_stub only when
it is one whole package as vesker writes it: "PGCF" at byte 0 and the file
ending where its index ends. Anything else stops the build with a message.
"""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "stub", "copy_package.cmake")
PACKAGE = os.path.join(HERE, "app.vesk")


def with_index_offset(package, offset):
    return package[:16] + struct.pack("<Q", offset) + package[24:]


class CopyPackage(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        with open(PACKAGE, "rb") as f:
            self.package = f.read()

    def copy(self, data, size=None):
        """Runs the step on `data` (None: no file), made `size` bytes long with a
        hole when given; (exit code, message, copied bytes)."""
        source = os.path.join(self.folder.name, "in.vesk")
        target = os.path.join(self.folder.name, "out.vesk")
        if data is not None:
            with open(source, "wb") as f:
                f.write(data)
                if size is not None:
                    f.truncate(size)
        result = subprocess.run(["cmake", f"-DPACKAGE={source}", f"-DCOPY={target}", "-P", SCRIPT],
                                capture_output=True, text=True, timeout=60)
        copied = None
        if os.path.exists(target):
            with open(target, "rb") as f:
                copied = f.read()
        return result.returncode, result.stderr, copied

    def test_whole_package_is_copied_unchanged(self):
        code, message, copied = self.copy(self.package)
        self.assertEqual((code, message), (0, ""))
        self.assertEqual(copied, self.package)

    def test_refused(self):
        index_offset = struct.unpack_from("<Q", self.package, 16)[0]
        cases = [
            # (what, file contents, words of the message)
            ("no file", None, "no such package file"),
            ("empty", b"", "shorter than a package header"),
            ("39 bytes", self.package[:39], "shorter than a package header"),
            ("other magic", b"PGCG" + self.package[4:], "not a package"),
            ("unfinished", with_index_offset(self.package, 0), "unfinished package"),
            ("one byte short", self.package[:-1], f"but the file has {len(self.package) - 1}"),
            ("one byte more", self.package + b"\0", f"but the file has {len(self.package) + 1}"),
            ("index moved", with_index_offset(self.package, index_offset + 1),
             "the index ends at byte"),
        ]
        for what, data, words in cases:
            with self.subTest(what):
                self.assertRefused(self.copy(data), words)

    def test_too_large_for_an_image_is_refused(self):
        # A header whose index ends exactly at the end of a file of 2 GiB (sparse).
        size = 2 ** 31
        header = (self.package[:16] + struct.pack("<Q", size - 100) + self.package[24:32]
                  + struct.pack("<I", 100) + self.package[36:40])
        self.assertRefused(self.copy(header, size=size), "too large for a launcher image")

    def assertRefused(self, result, words):
        code, message, copied = result
        self.assertNotEqual(code, 0)
        self.assertIn(words, " ".join(message.split()))
        self.assertIsNone(copied)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
