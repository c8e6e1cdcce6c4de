"""Sphinx builds a package with sphinxcontrib.vesk, as an author would.

    sphinx_test.py VESK PYTHON_DIR

Debian's sphinx-build runs the builder `vesk` of the extension in PYTHON_DIR on a small project
(three pages, one named in Greek, and an image), with vesk_program naming VESK: the package is
sound, opens at index.html and holds every page, the image and the static files; a second run
after an edit packs the edit and copies the rest from the previous package; a package vesk
cannot build, or no vesk at all, fails sphinx-build with vesk's message.
"""

import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

VESK, PYTHON_DIR = None, None

PAGES = {
    "conf.py": "project = 'Ferry'\nextensions = ['sphinxcontrib.vesk']\n"
               "htmlhelp_basename = 'ferry'\n",
    "index.rst": "Ferry\n=====\n\n.. toctree::\n\n   timetable\n   πορθμείο\n\n"
                 ".. image:: logo.png\n",
    "timetable.rst": "Timetable\n=========\n\nDepartures every hour.\n",
    # A name the htmlhelp builder's cp1252 project cannot spell.
    "πορθμείο.rst": "Crossing\n========\n\nThe crossing takes ten minutes.\n",
}


def png():
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data)))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"\x00\x00")) + chunk(b"IEND", b""))


class SphinxTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="vesk-sphinx-")
        self.src = os.path.join(self.work, "src")
        self.out = os.path.join(self.work, "out")
        self.package = os.path.join(self.out, "ferry.vesk")
        os.mkdir(self.src)
        for name, text in PAGES.items():
            with open(os.path.join(self.src, name), "w", encoding="utf-8") as f:
                f.write(text)
        with open(os.path.join(self.src, "logo.png"), "wb") as f:
            f.write(png())

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def sphinx_build(self, *options, vesk=None):
        env = dict(os.environ, PYTHONPATH=PYTHON_DIR, PYTHONDONTWRITEBYTECODE="1")
        return subprocess.run(["/usr/bin/sphinx-build", "-b", "vesk",
                               "-D", f"vesk_program={vesk or VESK}", *options,
                               self.src, self.out],
                              capture_output=True, text=True, env=env, timeout=300)

    def vesk(self, *args):
        return subprocess.run([VESK, *args], capture_output=True, text=True, check=True).stdout

    def names(self):
        entries = json.loads(self.vesk("list", "--json", self.package))["entries"]
        return [entry["name"] for entry in entries]

    def test_a_sound_package_of_every_page(self):
        run = self.sphinx_build()
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("build succeeded, package: ", run.stdout)
        self.assertRegex(self.vesk("verify", self.package), r"^\d+ entries, all sound\n$")
        info = json.loads(self.vesk("info", "--json", self.package))
        self.assertEqual(info["default_topic"], "index.html")
        names = self.names()
        for page in ("index.html", "timetable.html", "πορθμείο.html", "genindex.html",
                     "_images\\logo.png", "_static\\basic.css", "_static\\doctools.js"):
            self.assertIn(page, names)
        # The project's own files are not content, and the cache is not packed into itself.
        self.assertEqual([n for n in names if n.startswith("ferry.")], [])
        self.assertTrue(os.path.isfile(self.package + ".cache"))

    def test_an_edit_is_packed_and_the_rest_copied(self):
        self.assertEqual(self.sphinx_build().returncode, 0)
        with open(os.path.join(self.src, "timetable.rst"), "a", encoding="utf-8") as f:
            f.write("\nThe last one leaves at midnight.\n")
        run = self.sphinx_build("-v", "-D", "vesk_build_options=--stats")
        self.assertEqual(run.returncode, 0, run.stderr)
        copied = re.search(r"(\d+) copied from the previous package", run.stdout)
        self.assertIsNotNone(copied, run.stdout)
        self.assertGreater(int(copied.group(1)), 0)
        self.assertIn("leaves at midnight", self.vesk("cat", self.package, "timetable.html"))

    def test_a_failed_build_fails_sphinx_build(self):
        # A folder where the package goes: vesk cannot create it.
        os.makedirs(self.package)
        run = self.sphinx_build()
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("vesk build failed", run.stderr)
        self.assertIn("cannot create", run.stderr)  # vesk's own message

    def test_no_vesk_fails_sphinx_build(self):
        run = self.sphinx_build(vesk=os.path.join(self.work, "no-vesk"))
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("no-vesk", run.stderr)


if __name__ == "__main__":
    VESK, PYTHON_DIR = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
