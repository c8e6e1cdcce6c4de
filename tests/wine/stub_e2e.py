"""End-to-end tests of the x86_64 launcher image under Wine.

Run inside a fresh prefix and a display, from the native build's CTest:

    xvfb-run -a tests/wine/with-prefix.sh /usr/bin/python3 tests/wine/stub_e2e.py <win64 build>/stub

A test host that records its command line, and the package that the file
named after "//vesk:" carries, is registered as the local server of the host
class; the launcher is started by a driver program that reads and closes its
message boxes and reports its exit code. Besides the launcher as built, a
prepared copy (prepared/My App.exe, carrying tests/wine/app.vesk) is started.
"""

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
PREPARED_BUILT = os.path.join("prepared", "My App.exe")
TEST_PACKAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "app.vesk")

QUOTED_HOST = '"C:\\Vesk Host\\host.exe" /automation'

BUILD = None  # the win64 build's stub folder, from the command line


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


def register(values):
    """Makes the host class key hold exactly `values` (subkey -> default value);
    None removes the class key altogether."""
    subprocess.run(["wine", "reg", "delete", HOST_KEY, "/f"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=120)
    if values is None:
        return
    wine("reg", "add", HOST_KEY, "/f")
    for subkey, value in values.items():
        wine("reg", "add", f"{HOST_KEY}\\{subkey}", "/ve", "/d", value, "/f")
        # The value must reach the registry byte for byte, quotes included.
        shown = wine("reg", "query", f"{HOST_KEY}\\{subkey}", "/ve")
        if f"REG_SZ    {value}\r\n" not in shown:
            raise AssertionError(f"registry holds {shown!r}, not {value!r}")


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
            "veskstub_test_host.exe": HOST_WIN,
            "veskstub.exe": [APP_WIN, PLAIN_WIN],
            "veskstub_nostrings.exe": NOSTRINGS_WIN,
            "veskstub_box_driver.exe": DRIVER_WIN,
            PREPARED_BUILT: PREPARED_WIN,
        }
        for name, targets in copies.items():
            for target in [targets] if isinstance(targets, str) else targets:
                os.makedirs(os.path.dirname(unix_path(target)), exist_ok=True)
                shutil.copyfile(os.path.join(BUILD, name), unix_path(target))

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

    def test_tail_too_long_for_parameters_is_refused(self):
        register({"LocalServer32": QUOTED_HOST})
        self.assertShows(f'"{APP_WIN}" ' + "t" * 600, [("", START_FAILED)])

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
    global BUILD
    if len(sys.argv) != 2:
        sys.exit("usage: stub_e2e.py <win64 build>/stub")
    BUILD = sys.argv[1]
    missing = [name for name in ("veskstub.exe", "veskstub_nostrings.exe",
                                 "veskstub_test_host.exe", "veskstub_box_driver.exe",
                                 PREPARED_BUILT)
               if not os.path.isfile(os.path.join(BUILD, name))]
    if missing:
        sys.exit(f"missing in {BUILD}: {', '.join(missing)}; build the win64 preset first: "
                 "cmake --preset win64 && cmake --build --preset win64")
    if "WINEPREFIX" not in os.environ:
        sys.exit("run under tests/wine/with-prefix.sh")
    unittest.main(argv=[sys.argv[0], "-v"])


if __name__ == "__main__":
    main()
