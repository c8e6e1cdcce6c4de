"""Doxygen hands its project to vesk-hhc, as it would to a help compiler.

    doxygen_test.py VESK_HHC VESK

Debian's doxygen documents a small header with GENERATE_HTMLHELP and HHC_LOCATION naming
VESK_HHC: a build that succeeds is no failure to Doxygen and gives a sound package of every page
the project lists; a package that cannot be written is a failure Doxygen reports. The exit
statuses themselves (1 complete, 0 otherwise) are checked on the project Doxygen wrote.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

VESK_HHC, VESK = None, None

HEADER = """/// \\file ferry.h
/// \\brief Timetables of the harbour ferry.

/// A crossing of the harbour.
struct Crossing {
  int departs;  ///< minutes after midnight
  int arrives;  ///< minutes after midnight
};

/// The next crossing after \\p minute.
Crossing NextCrossing(int minute);
"""


def listed_files(project):
    with open(project, encoding="latin-1") as f:
        lines = f.read().splitlines()
    start = lines.index("[FILES]") + 1
    files = []
    for line in lines[start:]:
        if line.startswith("["):
            break
        if line.strip():
            files.append(line.strip())
    return files


class DoxygenTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="vesk-doxygen-")
        with open(os.path.join(self.work, "ferry.h"), "w") as f:
            f.write(HEADER)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def doxygen(self, chm_file):
        with open(os.path.join(self.work, "Doxyfile"), "w") as f:
            f.write("PROJECT_NAME = Ferry\nINPUT = ferry.h\nOUTPUT_DIRECTORY = out\n"
                    "GENERATE_LATEX = NO\nHAVE_DOT = NO\nSEARCHENGINE = NO\n"
                    "HTML_DYNAMIC_MENUS = NO\nGENERATE_HTMLHELP = YES\n"
                    f"CHM_FILE = {chm_file}\nHHC_LOCATION = {VESK_HHC}\n")
        return subprocess.run(["doxygen", "Doxyfile"], cwd=self.work, capture_output=True,
                              text=True, timeout=300)

    def test_a_sound_package_and_no_failure(self):
        run = self.doxygen("../ferry.vesk")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertNotIn("error:", run.stderr)
        package = os.path.join(self.work, "out", "ferry.vesk")
        verify = subprocess.run([VESK, "verify", package], capture_output=True, text=True)
        self.assertEqual(verify.returncode, 0, verify.stderr)
        files = listed_files(os.path.join(self.work, "out", "html", "index.hhp"))
        self.assertIn("index.html", files)
        self.assertEqual(verify.stdout, f"{len(files)} entries, all sound\n")
        listed = subprocess.run([VESK, "list", "--json", package], capture_output=True,
                                text=True, check=True).stdout
        for name in files:
            self.assertIn(f'"{name}"', listed)

    def test_a_failed_build_is_reported(self):
        run = self.doxygen("../nowhere/ferry.vesk")
        self.assertIn("failed to run html help compiler", run.stderr)
        self.assertIn("cannot create", run.stderr)

    def test_exit_status_is_the_help_compilers(self):
        self.doxygen("../ferry.vesk")
        html = os.path.join(self.work, "out", "html")
        complete = subprocess.run([VESK_HHC, "index.hhp"], cwd=html, capture_output=True)
        self.assertEqual(complete.returncode, 1, complete.stderr)
        os.remove(os.path.join(html, "tabs.css"))
        failed = subprocess.run([VESK_HHC, "index.hhp"], cwd=html, capture_output=True,
                                text=True)
        self.assertEqual(failed.returncode, 0)
        self.assertIn("Error: failed to open file [tabs.css].", failed.stdout)


if __name__ == "__main__":
    VESK_HHC, VESK = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
