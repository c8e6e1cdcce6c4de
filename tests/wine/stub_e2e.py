"""End-to-end tests of the launcher images of one Windows build under Wine.

Run inside a fresh prefix and a display, from the native build's CTest, once
for the i686 images and once for the x86_64 ones:

    xvfb-run -a tests/wine/with-prefix.sh --arch i686|x86_64 /usr/bin/python3 tests/wine/stub_e2e.py
        --launcher <build>/stub/veskstub.exe
        --launcher-without-strings <build>/stub/veskstub_nostrings.exe
        --prepared "<native build>/prepared/i686|x86_64/My App.exe"
        --test-host <build>/stub/veskstub_test_host.exe
        --box-driver <build>/stub/veskstub_box_driver.exe

A test host that records its command line, and the package that the file
named after "//vesk:" carries, is registered as the local server of the host
class; the launcher is started by a driver program that reads and closes its
message boxes and reports its exit code. Besides the launcher as built, a
prepared copy (carrying tests/wine/app.vesk) is started. The images of one
build are all of one architecture: host and driver are built beside the
launcher.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HOST_KEY = r"HKCR\CLSID\{3F1A7C2E-9B40-4D6A-8E15-C07B52D9A461}"
REQUIRED = "The Tarnwick Veltro Framework is required to run this application."
START_FAILED = "Unable to start the Tarnwick Veltro Framework."

HOST_WIN = r"C:\Vesk Host\host.exe"
APP_WIN = r"C:\Vesk Apps\My App\My App.exe"  # a launcher copy in a folder with blanks
WORK_WIN = r"C:\vesk-e2e"
PLAIN_WIN = WORK_WIN + r"\veskstub.exe"
NOSTRINGS_WIN = WORK_WIN + r"\veskstub_nostrings.exe"
DRIVER_WIN = WORK_WIN + r"\veskstub_box_driver.exe"
PREPARED_WIN = r"C:\Vesk Apps\Prepared\My App.exe"  # as vesk_add_prepared_stub named it
# An unquoted program name with a byte above 0x7F: \xe4 is "a" with diaeresis in
# the prefix's ANSI code page, 1252.
HIGH_BYTE_WIN = WORK_WIN + "\\F\xe4hre.exe"
TEST_PACKAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "app.vesk")

QUOTED_HOST = '"C:\\Vesk Host\\host.exe" /automation'

# The images under test, from the command line: {option name: path}.
IMAGES = {}

# A prefix with a 32-bit side keeps two views of the class registrations; the
# 32-bit launcher reads one and the x86_64 launcher the other, and "wine reg"
# itself may write either. Each registration is written to both.
REGISTRY_VIEWS = ("/reg:32", "/reg:64")


def unix_path(windows_path):
    drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
    return os.path.join(drive_c, *windows_path[3:].split("\\"))


def wine(*args, timeout=120):
    # Output goes to files, not pipes: processes that the call starts in the
    # prefix (its services) inherit them and would hold a pipe open long after
    # the program itself has ended.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        returncode = subprocess.run(["wine", *args], stdout=out, stderr=err,
                                    timeout=timeout).returncode
        out.seek(0)
        err.seek(0)
        if returncode != 0:
            raise AssertionError(f"wine {' '.join(args)} failed ({returncode}): "
                                 f"{err.read().decode('latin-1')}")
        return out.read().decode("latin-1")


_registered = ["nothing written yet"]  # what register() last wrote


def register(values):
    """Makes the host class key hold exactly `values` (subkey -> default value)
    in both registry views; None removes the class key altogether. Nothing but
    this function writes the key, so the same values are not written twice."""
    if _registered[0] == values:
        return
    _registered[0] = "being written"
    for view in REGISTRY_VIEWS:
        subprocess.run(["wine", "reg", "delete", HOST_KEY, "/f", view],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        if values is None:
            continue
        wine("reg", "add", HOST_KEY, "/f", view)
        for subkey, value in values.items():
            wine("reg", "add", f"{HOST_KEY}\\{subkey}", "/ve", "/d", value, "/f", view)
            # The value must reach the registry byte for byte, quotes included.
            shown = wine("reg", "query", f"{HOST_KEY}\\{subkey}", "/ve", view)
            if f"REG_SZ    {value}\r\n" not in shown:
                raise AssertionError(f"registry ({view}) holds {shown!r}, not {value!r}")
    _registered[0] = None if values is None else dict(values)


def unescape(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            out.append({"\\": "\\", "t": "\t", "r": "\r", "n": "\n"}[text[i + 1]])
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def run_launcher(command_line):
    """Starts `command_line` through the driver; returns ([(caption, text)], exit code)."""
    job, result = WORK_WIN + r"\job.txt", WORK_WIN + r"\result.txt"
    with open(unix_path(job), "wb") as f:
        f.write(command_line.encode("latin-1"))
    if os.path.exists(unix_path(result)):
        os.remove(unix_path(result))
    wine(DRIVER_WIN, job, result, "90", timeout=150)
    boxes, exit_code = [], None
    with open(unix_path(result), "rb") as f:
        for line in f.read().decode("latin-1").splitlines():
            fields = line.split("\t")
            if fields[0] == "box":
                boxes.append((unescape(fields[1]), unescape(fields[2])))
            elif fields[0] == "exit":
                exit_code = int(fields[1])
            else:
                raise AssertionError(f"launcher did not end: {line}")
    return boxes, exit_code


def record_path():
    return unix_path(HOST_WIN + ".cmdline")


def package_record_path():
    return unix_path(HOST_WIN + ".cmdline.package")


def host_command_line(expect_start):
    """The host's recorded command line, or None when it was not started."""
    deadline = time.monotonic() + (30 if expect_start else 3)
    while time.monotonic() < deadline:
        if os.path.exists(record_path()):
            with open(record_path(), "rb") as f:
                return f.read().decode("latin-1")
        time.sleep(0.1)
    return None


def split_program_name(command_line):
    """(program name, parameters) of a command line, the name quoted or not,
    and the one blank between them removed."""
    if command_line.startswith('"'):
        end = command_line.index('"', 1)
        name, rest = command_line[1:end], command_line[end + 1:]
    else:
        name, _, rest = command_line.partition(" ")
        return name, rest
    return name, rest[1:] if rest.startswith(" ") else rest


class LauncherUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        copies = {
            "test_host": [HOST_WIN],
            "launcher": [APP_WIN, PLAIN_WIN, HIGH_BYTE_WIN],
            "launcher_without_strings": [NOSTRINGS_WIN],
            "box_driver": [DRIVER_WIN],
            "prepared": [PREPARED_WIN],
        }
        for image, targets in copies.items():
            for target in targets:
                os.makedirs(os.path.dirname(unix_path(target)), exist_ok=True)
                shutil.copyfile(IMAGES[image], unix_path(target))

    def setUp(self):
        for path in (record_path(), package_record_path()):
            if os.path.exists(path):
                os.remove(path)

    def assertStartsHost(self, command_line, parameters):
        boxes, exit_code = run_launcher(command_line)
        self.assertEqual(boxes, [])
        self.assertEqual(exit_code, 0)
        recorded = host_command_line(expect_start=True)
        self.assertIsNotNone(recorded, "the host was not started")
        name, received = split_program_name(recorded)
        self.assertEqual(name.lower(), HOST_WIN.lower())
        self.assertEqual(received, parameters)

    def assertShows(self, command_line, expected_boxes):
        boxes, exit_code = run_launcher(command_line)
        self.assertEqual(boxes, expected_boxes)
        self.assertEqual(exit_code, 0)
        self.assertIsNone(host_command_line(expect_start=False), "the host was started")

    def test_starts_host_with_own_path_and_tail(self):
        cases = [
            # (registry value, launcher command line, parameters the host gets)
            (QUOTED_HOST, f'"{APP_WIN}" one two', f'"//vesk:{APP_WIN}" "one two"'),
            (QUOTED_HOST, f'"{APP_WIN}"', f'"//vesk:{APP_WIN}" ""'),
            (QUOTED_HOST, f'{PLAIN_WIN}   x "y z"', f'"//vesk:{PLAIN_WIN}" "x "y z""'),
            (r"C:\Vesk Host\host.exe -Embedding", f'"{APP_WIN}" a',
             f'"//vesk:{APP_WIN}" "a"'),
            ('"C:\\Vesk Host\\host.exe" /a /b', f'"{APP_WIN}" a', f'"//vesk:{APP_WIN}" "a"'),
            # Without its string table the launcher still starts the host.
            (QUOTED_HOST, f'"{NOSTRINGS_WIN}" b', f'"//vesk:{NOSTRINGS_WIN}" "b"'),
        ]
        for value, command_line, parameters in cases:
            with self.subTest(value=value, command_line=command_line):
                register({"LocalServer32": value})
                self.setUp()
                self.assertStartsHost(command_line, parameters)
                # The launcher as built carries no package.
                self.assertFalse(os.path.exists(package_record_path()))

    def test_prepared_copy_starts_host_on_its_package(self):
        with open(TEST_PACKAGE, "rb") as f:
            package = f.read()
        cases = [
            # (launcher command line, parameters the host gets)
            (f'"{PREPARED_WIN}" --page "pages\\about.htm" 2',
             f'"//vesk:{PREPARED_WIN}" "--page "pages\\about.htm" 2"'),
            (f'"{PREPARED_WIN}"', f'"//vesk:{PREPARED_WIN}" ""'),
        ]
        register({"LocalServer32": QUOTED_HOST})
        for command_line, parameters in cases:
            with self.subTest(command_line=command_line):
                self.setUp()
                self.assertStartsHost(command_line, parameters)
                # The host found the package in the file it was given, byte for byte.
                with open(package_record_path(), "rb") as f:
                    self.assertEqual(f.read(), package)

    def test_prepared_copy_host_required(self):
        register(None)
        self.assertShows(f'"{PREPARED_WIN}" one', [("", REQUIRED)])

    def test_host_required(self):
        cases = [
            ("class key missing", None),
            ("no server entry", {}),
            ("in-process server", {"InProcServer32": r"C:\Vesk Host\host.dll",
                                   "LocalServer32": QUOTED_HOST}),
        ]
        for name, values in cases:
            with self.subTest(name):
                register(values)
                self.assertShows(f'"{APP_WIN}" one', [("", REQUIRED)])

    def test_own_path_and_arguments_fill_the_parameters_or_are_refused(self):
        # The parameters hold own path and arguments up to 539 characters
        # together; beyond that the start is refused, never cut.
        register({"LocalServer32": QUOTED_HOST})
        for together, starts in ((539, True), (540, False), (600, False)):
            with self.subTest(together=together):
                self.setUp()
                tail = "t" * (together - len(APP_WIN))
                if starts:
                    self.assertStartsHost(f'"{APP_WIN}" {tail}', f'"//vesk:{APP_WIN}" "{tail}"')
                else:
                    self.assertShows(f'"{APP_WIN}" {tail}', [("", START_FAILED)])

    def test_local_server_value_of_259_and_260_characters(self):
        # The value is read into 260 bytes: 259 characters and the NUL. A
        # longer one does not fit and counts as no registration, even where
        # its first 259 characters would name the host.
        start = '"C:\\Vesk Host\\host.exe" /'
        for length, starts in ((259, True), (260, False)):
            with self.subTest(length=length):
                register({"LocalServer32": start + "s" * (length - len(start))})
                self.setUp()
                if starts:
                    self.assertStartsHost(f'"{APP_WIN}" a', f'"//vesk:{APP_WIN}" "a"')
                else:
                    self.assertShows(f'"{APP_WIN}" a', [("", REQUIRED)])

    def test_unquoted_program_name_with_a_high_byte(self):
        # A byte above 0x7F counts as a blank when the launcher steps over an
        # unquoted program name: the name ends before it, every byte above
        # 0x7F and blank after it is skipped, and the rest of the name becomes
        # part of the arguments. The own path comes from the system, whole.
        register({"LocalServer32": QUOTED_HOST})
        self.assertStartsHost(f"{HIGH_BYTE_WIN} one  two",
                              f'"//vesk:{HIGH_BYTE_WIN}" "hre.exe one  two"')

    def test_host_not_startable(self):
        register({"LocalServer32": r"C:\Vesk Nowhere\missing.exe"})
        boxes, exit_code = run_launcher(f'"{APP_WIN}" one')
        self.assertEqual(exit_code, 0)
        # The shell reports its own error first (its reporting is left on), in
        # a box with a caption of its own; ours comes last.
        self.assertTrue(boxes, "no message box")
        self.assertEqual(boxes[-1], ("", START_FAILED))
        self.assertTrue(all(caption for caption, _ in boxes[:-1]), boxes)

    def test_without_strings_no_box(self):
        register(None)
        self.assertShows(f'"{NOSTRINGS_WIN}"', [])


def main():
    parser = argparse.ArgumentParser(description="The launcher images under Wine.")
    for option, what in (("launcher", "veskstub.exe"),
                         ("launcher-without-strings", "veskstub_nostrings.exe"),
                         ("prepared", "a prepared copy carrying tests/wine/app.vesk"),
                         ("test-host", "veskstub_test_host.exe"),
                         ("box-driver", "veskstub_box_driver.exe")):
        parser.add_argument("--" + option, required=True, metavar="PATH", help=what)
    args, unittest_args = parser.parse_known_args()
    IMAGES.update(vars(args))
    missing = [path for path in IMAGES.values() if not os.path.isfile(path)]
    if missing:
        sys.exit(f"missing: {', '.join(missing)}; build the Windows presets first: "
                 "cmake --preset win32 && cmake --build --preset win32 (and win64)")
    if "WINEPREFIX" not in os.environ:
        sys.exit("run under tests/wine/with-prefix.sh")
    unittest.main(argv=[sys.argv[0], "-v"] + unittest_args)


if __name__ == "__main__":
    main()
