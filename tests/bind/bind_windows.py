"""`vesk bind` on Windows, under Wine: the same copy as on Linux, byte for byte.

Run inside a fresh prefix (tests/wine/with-prefix.sh):

    /usr/bin/python3 tests/bind/bind_windows.py --vesk <native vesk>
        --vesk-exe <Windows build>/vesk/vesk.exe --stub <Windows build>/stub/veskstub.exe

vesk.exe is installed as an installation lays it out (bin\\vesk.exe, share\\vesk\\veskstub.exe),
so that it finds the launcher image by itself; the texts are given in the prefix's ANSI code
page (1252), as Windows hands them to a program, and reach the version block in UTF-16. Refusals keep their exit status and leave
nothing behind.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.join(HERE, "..", "wine", "app.vesk")
ARGS = None

VESK_WIN = r"C:\Vesk Tools\bin\vesk.exe"
STUB_WIN = r"C:\Vesk Tools\share\vesk\veskstub.exe"
WORK_WIN = r"C:\vesk-bind"
PACKAGE_WIN = WORK_WIN + r"\app.vesk"

TEXTS = [
    "--name", "My App", "--version", "3.1.4.1592", "--product-version", "3.1.0.0",
    "--description", 'My App: "offline" timetables \\ F\u00e4hre',
    "--company", "Harbour & Co.", "--copyright", "Copyright (C) 2026 Harbour & Co. 100%",
    "--product", "My App's Timetables"]


def unix_path(windows_path):
    drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
    return os.path.join(drive_c, *windows_path[3:].split("\\"))


def wine_vesk(*args):
    """Runs vesk.exe with `args`; (exit status, stderr). Wine reads the arguments in the UTF-8
    locale and hands them to the program in the prefix's ANSI code page, 1252."""
    # Output goes to files: services the call starts in the prefix would hold a pipe open.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        status = subprocess.run(["wine", VESK_WIN, *args], stdout=out, stderr=err, timeout=120,
                                env={**os.environ, "LC_ALL": "C.UTF-8"}).returncode
        err.seek(0)
        return status, err.read().decode("cp1252", "replace").replace("\r\n", "\n")


def read(path):
    with open(path, "rb") as f:
        return f.read()


class BindOnWindows(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for source, target in ((ARGS.vesk_exe, VESK_WIN), (ARGS.stub, STUB_WIN),
                               (PACKAGE, PACKAGE_WIN)):
            os.makedirs(os.path.dirname(unix_path(target)), exist_ok=True)
            shutil.copyfile(source, unix_path(target))
        cls.folder = tempfile.TemporaryDirectory()
        cls.linux_copy = os.path.join(cls.folder.name, "My App.exe")
        subprocess.run([ARGS.vesk, "bind", PACKAGE, "-o", cls.linux_copy, "--stub", ARGS.stub,
                        *TEXTS], check=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_same_bytes_as_on_linux_with_the_installed_launcher(self):
        output = WORK_WIN + r"\out\My App.exe"
        os.makedirs(os.path.dirname(unix_path(output)), exist_ok=True)
        status, err = wine_vesk("bind", PACKAGE_WIN, "-o", output, *TEXTS)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(read(unix_path(output)), read(self.linux_copy))
        # Binding the copy again replaces its package in place: the same bytes once more.
        again = WORK_WIN + r"\again\My App.exe"
        os.makedirs(os.path.dirname(unix_path(again)), exist_ok=True)
        status, err = wine_vesk("bind", PACKAGE_WIN, "-o", again, "--stub", output, *TEXTS)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(read(unix_path(again)), read(self.linux_copy))

    def test_refused(self):
        existing = WORK_WIN + r"\existing.exe"
        with open(unix_path(existing), "wb") as f:
            f.write(b"older")
        cases = [
            (["-o", PACKAGE_WIN, "--force"], f"vesk: {PACKAGE_WIN}: is the package itself"),
            (["-o", existing], f"vesk: {existing}: exists (--force replaces it)"),
            (["-o", WORK_WIN + r"\x.exe", "--version", "1.2"], "vesk bind: --version \"1.2\""),
        ]
        for options, message in cases:
            with self.subTest(message):
                status, err = wine_vesk("bind", PACKAGE_WIN, *options)
                self.assertEqual(status, 2, err)
                self.assertTrue(err.startswith(message), err)
        self.assertEqual(read(unix_path(existing)), b"older")
        self.assertFalse(os.path.exists(unix_path(WORK_WIN + r"\x.exe")))
        self.assertEqual([n for n in os.listdir(unix_path(WORK_WIN)) if "bind-tmp" in n], [])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--vesk", "--vesk-exe", "--stub"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    missing = [p for p in (ARGS.vesk_exe, ARGS.stub) if not os.path.isfile(p)]
    if missing:
        sys.exit(f"missing: {', '.join(missing)}; build the Windows presets first")
    if "WINEPREFIX" not in os.environ:
        sys.exit("run under tests/wine/with-prefix.sh")
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
