"""vesk build --watch under Wine: the Windows watch (ReadDirectoryChangesW) sees an edit and the
package is built again.

Run inside a fresh prefix from the native build's CTest:

    tests/wine/with-prefix.sh --arch i686|x86_64 /usr/bin/python3 tests/build/wine_watch.py \\
        WIN_VESK NATIVE_VESK
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

WIN_VESK, NATIVE_VESK = None, None


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class WineWatchTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="vesk-wine-watch-")
        os.makedirs(os.path.join(self.work, "pages"))
        self.write("p.hhp", "[OPTIONS]\r\nCompiled file=p.vesk\r\n[FILES]\r\nindex.htm\r\n"
                   "pages\\a.htm\r\n")
        self.write("index.htm", "<p>first</p>" * 40)
        self.write("pages/a.htm", "<p>a</p>" * 40)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def write(self, name, text):
        with open(os.path.join(self.work, name), "w") as f:
            f.write(text)

    def await_said(self, err_path, what, seconds=60):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            with open(err_path, errors="replace") as f:
                if what in f.read():
                    return True
            time.sleep(0.1)
        return False

    def test_an_edit_is_built_again(self):
        err_path = os.path.join(self.work, "err.txt")
        with open(err_path, "w") as err, open(os.devnull, "w") as out:
            watch = subprocess.Popen(
                ["wine", WIN_VESK, "build", windows_path(os.path.join(self.work, "p.hhp")),
                 "--watch"], stdout=out, stderr=err)
        try:
            self.assertTrue(self.await_said(err_path, "build 1 complete"), open(err_path).read())
            self.write("pages/a.htm", "<p>second</p>" * 40)
            self.assertTrue(self.await_said(err_path, "build 2 complete"), open(err_path).read())
        finally:
            watch.kill()
            watch.wait()
        page = subprocess.run([NATIVE_VESK, "cat", os.path.join(self.work, "p.vesk"),
                               "pages\\a.htm"], capture_output=True, check=True).stdout
        self.assertEqual(page, b"<p>second</p>" * 40)


if __name__ == "__main__":
    WIN_VESK, NATIVE_VESK = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
