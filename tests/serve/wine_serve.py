"""The Windows vesk as the content host, under Wine, end to end.

Run inside a fresh prefix and a display, from the native build's CTest:

    xvfb-run -a tests/wine/with-prefix.sh --arch i686|x86_64 /usr/bin/python3 \\
        tests/serve/wine_serve.py WIN_VESK PREPARED_COPY

WIN_VESK (vesk.exe) is registered as the local server of the host class, in both registry
views; Wine's browser is a script that records the address it is asked to open. The prepared
launcher copy is started; it starts vesk.exe with "//vesk:<copy>", which serves the copy's
package on a free loopback port and asks for the browser. The pages are then fetched from the
Linux side (Wine's sockets are this machine's) and compared, byte for byte, with the entries
read here from the same copy.
"""

import json
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request
import zlib

import pefile

HOST_KEY = r"HKCR\CLSID\{3F1A7C2E-9B40-4D6A-8E15-C07B52D9A461}"
REGISTRY_VIEWS = ("/reg:32", "/reg:64")
HOST_WIN = r"C:\Vesk Host\vesk.exe"
COPY_WIN = r"C:\Vesk Apps\Serve Test\My App.exe"
WIN_VESK, PREPARED = None, None


def unix_path(windows_path):
    return os.path.join(os.environ["WINEPREFIX"], "drive_c", *windows_path[3:].split("\\"))


def wine(*args, timeout=120):
    # Output to files: services the call starts inherit them and would hold a pipe open.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run(["wine", *args], stdout=out, stderr=err, timeout=timeout).returncode
        err.seek(0)
        if code != 0:
            raise AssertionError(f"wine {' '.join(args)}: {code}: {err.read().decode('latin-1')}")


def install(source, windows_path):
    os.makedirs(os.path.dirname(unix_path(windows_path)), exist_ok=True)
    shutil.copyfile(source, unix_path(windows_path))


class WineServeTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="vesk-wine-serve-")
        self.opened = os.path.join(self.work, "opened.txt")
        browser = os.path.join(self.work, "record-url")
        with open(browser, "w") as script:
            script.write(f'#!/bin/sh\necho "$1" >> "{self.opened}"\n')
        os.chmod(browser, os.stat(browser).st_mode | stat.S_IXUSR)
        install(WIN_VESK, HOST_WIN)
        install(PREPARED, COPY_WIN)
        for view in REGISTRY_VIEWS:
            wine("reg", "add", HOST_KEY + r"\LocalServer32", "/ve", "/d", f'"{HOST_WIN}"', "/f",
                 view)
        wine("reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v", "Browsers", "/d", browser,
             "/f")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def wait_for_address(self, seconds=90):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if os.path.exists(self.opened):
                with open(self.opened) as f:
                    line = f.readline().strip()
                if line:
                    return line
            time.sleep(0.25)
        raise AssertionError("vesk.exe asked for no browser within %d s" % seconds)

    def entries(self):
        """The copy's entries, read here from its RCDATA 1 (the layout is format/package_layout.h)."""
        image = pefile.PE(PREPARED)
        rcdata = next(e for e in image.DIRECTORY_ENTRY_RESOURCE.entries
                      if e.id == pefile.RESOURCE_TYPE["RT_RCDATA"])
        one = next(e for e in rcdata.directory.entries if e.id == 1)
        place = one.directory.entries[0].data.struct
        package = image.get_data(place.OffsetToData, place.Size)
        self.assertEqual(package[:4], b"PGCF")
        index_offset, count, _, stored = struct.unpack_from("<QIII", package, 16)
        index = zlib.decompress(package[index_offset:index_offset + stored], -15)
        at, entries = 8 + 260, {}
        for _ in range(count):
            size, offset, stored_size, compressed, name_length = struct.unpack_from(
                "<QQQHH", index, at)
            name = index[at + 32:at + 32 + name_length].decode("latin-1")
            data = package[offset:offset + stored_size]
            entries[name] = zlib.decompress(data, -15) if compressed else data
            self.assertEqual(len(entries[name]), size, name)
            at += 32 + name_length
        return entries

    def test_a_prepared_copy_shows_its_site(self):
        # The launcher ends at once; the host it started goes on serving.
        wine(COPY_WIN, "--page", "x")
        url = self.wait_for_address()
        self.assertRegex(url, r"^http://127\.0\.0\.1:\d+/$")
        with urllib.request.urlopen(url, timeout=30) as page:  # follows the redirect
            self.assertEqual(page.geturl(), url + "index.htm")
        entries = self.entries()
        self.assertIn("index.htm", entries)
        for name, data in entries.items():
            with urllib.request.urlopen(url + name.replace("\\", "/"), timeout=30) as page:
                self.assertEqual(page.read(), data, name)
        with self.assertRaises(urllib.error.HTTPError) as missing:
            urllib.request.urlopen(url + "nothing.htm", timeout=30)
        self.assertEqual(missing.exception.code, 404)
        # The viewer's search, indexed in the background by the Windows build too (its cache
        # beside the copy, in the host's own folder of Wine's drive).
        deadline = time.monotonic() + 60
        while True:
            with urllib.request.urlopen(url + "__vesk/search?q=carried+launcher",
                                        timeout=30) as page:
                answer = json.loads(page.read())
            if answer["ready"] or time.monotonic() > deadline:
                break
            time.sleep(0.25)
        self.assertEqual([hit["local"] for hit in answer["results"]], ["index.htm"], answer)


if __name__ == "__main__":
    WIN_VESK, PREPARED = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1], verbosity=2)
