"""A CMake project takes vesk with find_package(vesk), as its users write it.

    cmake_test.py BUILD          installs BUILD (cmake --install) into a temporary prefix
    cmake_test.py --prefix DIR   takes an installation in place (the .deb's /usr)

The project finds the installation through CMAKE_PREFIX_PATH.

A small project builds a site's package with vesk_add_package and binds it into two launcher
copies with vesk_add_prepared_stub, the installed i686 image by default and ARCH x86_64. The
build gives a sound package and copies of the right machine; a build with nothing changed runs
nothing; an edited page builds the package and binds the copies again; a file added to the
project is packed and then followed; a build that fails (a listed file missing) fails the build
and runs again once the file exists. Once with the Makefile generator, once with Ninja; and a
copy in one folder of a package made in another. The installation must hold both launcher
images (from the Windows builds).
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

PREFIX = None  # the installation under test

CONSUMER = """cmake_minimum_required(VERSION 3.20)
project(consumer LANGUAGES NONE)
find_package(vesk {major} REQUIRED)
vesk_add_package(site PROJECT site/site.hhp OUTPUT ${{CMAKE_BINARY_DIR}}/site.vesk)
vesk_add_prepared_stub(app PACKAGE ${{CMAKE_BINARY_DIR}}/site.vesk NAME App VERSION 1.2.3.4
                       OUTPUT_DIRECTORY ${{CMAKE_BINARY_DIR}}/app)
vesk_add_prepared_stub(app64 PACKAGE ${{CMAKE_BINARY_DIR}}/site.vesk NAME App VERSION 1.2.3.4
                       ARCH x86_64 OUTPUT_DIRECTORY ${{CMAKE_BINARY_DIR}}/app64)
"""

PROJECT = "[OPTIONS]\r\nDefault topic=index.htm\r\n\r\n[FILES]\r\n{files}"
FILES = ["index.htm", "pages\\about.htm", "style.css"]

I386, AMD64 = 0x14C, 0x8664


def vesk():
    return os.path.join(PREFIX, "bin", "vesk")


def machine(image):
    with open(image, "rb") as f:
        data = f.read(4096)
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    assert data[pe:pe + 4] == b"PE\0\0", image
    return struct.unpack_from("<H", data, pe + 4)[0]


def stamp(path):
    st = os.stat(path)
    return (st.st_ino, st.st_mtime_ns)


class FindPackageTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="vesk-cmake-")
        self.source = os.path.join(self.work, "src")
        self.build = os.path.join(self.work, "build")
        site = os.path.join(self.source, "site")
        os.makedirs(os.path.join(site, "pages"))
        major = self.run_checked([vesk(), "--version"]).stdout.split()[1].split(".")[0]
        self.write("CMakeLists.txt", CONSUMER.format(major=major))
        self.write("site/index.htm", "<h1>Ferry</h1><a href='pages/about.htm'>about</a>\n")
        self.write("site/pages/about.htm", "<p>Harbour Lights Ferry</p>\n")
        self.write("site/style.css", "h1 { color: navy }\n")
        self.list_files(FILES)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def write(self, name, text):
        with open(os.path.join(self.source, name), "w", newline="") as f:
            f.write(text)

    def list_files(self, files):
        self.write("site/site.hhp", PROJECT.format(files="".join(f + "\r\n" for f in files)))

    def run_checked(self, args, **kwargs):
        run = subprocess.run(args, capture_output=True, text=True, **kwargs)
        self.assertEqual(run.returncode, 0, f"{args}:\n{run.stdout}\n{run.stderr}")
        return run

    def out(self, *names):
        return os.path.join(self.build, *names)

    def cmake_build(self):
        return subprocess.run(["cmake", "--build", self.build, "-j1"], capture_output=True,
                              text=True)

    def built(self):
        run = self.cmake_build()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        return run.stdout

    def edit(self, name, text):
        """Appends to a source, and sees its time pass the package's (one clock tick may
        hold both)."""
        path = os.path.join(self.source, name)
        while True:
            with open(path, "a") as f:
                f.write(text)
            if os.stat(path).st_mtime_ns > os.stat(self.out("site.vesk")).st_mtime_ns:
                return

    def verified(self, path, entries):
        run = self.run_checked([vesk(), "verify", path])
        self.assertEqual(run.stdout, f"{entries} entries, all sound\n")

    def outputs(self):
        return {name: stamp(self.out(*name.split("/")))
                for name in ("site.vesk", "app/App.exe", "app64/App.exe")}

    def configure(self, generator):
        self.run_checked(["cmake", "-G", generator, "-S", self.source, "-B", self.build,
                          f"-DCMAKE_PREFIX_PATH={PREFIX}"])
        with open(self.out("CMakeCache.txt")) as f:
            found = [line for line in f if line.startswith("vesk_DIR:")]
        self.assertTrue(found and found[0].split("=", 1)[1].startswith(PREFIX), found)

    def check(self, generator):
        self.configure(generator)
        self.built()
        self.verified(self.out("site.vesk"), 3)
        self.verified(self.out("app", "App.exe"), 3)
        self.assertEqual(machine(self.out("app", "App.exe")), I386)
        self.assertEqual(machine(self.out("app64", "App.exe")), AMD64)

        # Nothing changed: nothing runs.
        before = self.outputs()
        self.built()
        self.assertEqual(self.outputs(), before)

        # An edited page: a new package, both copies bound again.
        with open(self.out("app", "App.exe"), "rb") as f:
            old_copy = f.read()
        self.edit("site/pages/about.htm", "<p>Sailings every hour.</p>\n")
        self.built()
        after = self.outputs()
        for name in before:
            self.assertNotEqual(after[name], before[name], name)
        with open(self.out("app", "App.exe"), "rb") as f:
            self.assertNotEqual(f.read(), old_copy)
        self.verified(self.out("app", "App.exe"), 3)

        # A file added to the project is packed, and from then on followed.
        self.write("site/news.htm", "<p>New timetable</p>\n")
        self.list_files(FILES + ["news.htm"])
        self.built()
        self.verified(self.out("site.vesk"), 4)
        before = self.outputs()
        self.edit("site/news.htm", "<p>From May</p>\n")
        self.built()
        self.assertNotEqual(self.outputs()["site.vesk"], before["site.vesk"])

        # A build that fails fails the build, keeps the copies, and runs again next time.
        self.list_files(FILES + ["news.htm", "pages\\missing.htm"])
        failed = self.cmake_build()
        self.assertNotEqual(failed.returncode, 0, failed.stdout)
        self.assertIn("missing.htm", failed.stdout + failed.stderr)
        self.assertTrue(os.path.exists(self.out("app", "App.exe")))
        self.write("site/pages/missing.htm", "<p>found</p>\n")
        self.built()
        self.verified(self.out("site.vesk"), 5)
        self.verified(self.out("app64", "App.exe"), 5)

    def test_package_in_a_subfolder(self):
        """find_package and the package in a subfolder, the copy in the top folder: the copy's
        target sees neither the config's variables nor a rule for the package file, and builds
        alone."""
        self.write("CMakeLists.txt",
                   "cmake_minimum_required(VERSION 3.20)\nproject(consumer LANGUAGES NONE)\n"
                   "add_subdirectory(site)\n"
                   "vesk_add_prepared_stub(app PACKAGE ${CMAKE_BINARY_DIR}/site.vesk NAME App "
                   "VERSION 1.2.3.4)\n")
        self.write("site/CMakeLists.txt",
                   "find_package(vesk REQUIRED)\n"
                   "vesk_add_package(site PROJECT site.hhp OUTPUT ${CMAKE_BINARY_DIR}/site.vesk)\n")
        self.configure("Unix Makefiles")
        self.run_checked(["cmake", "--build", self.build, "--target", "app", "-j1"])
        self.verified(self.out("App.exe"), 3)

    def test_makefiles(self):
        self.check("Unix Makefiles")

    def test_ninja(self):
        if shutil.which("ninja") is None:
            self.skipTest("ninja is not installed")
        self.check("Ninja")


def main():
    global PREFIX
    work = None
    if sys.argv[1] == "--prefix":
        PREFIX = os.path.abspath(sys.argv[2])
    else:
        work = tempfile.mkdtemp(prefix="vesk-cmake-install-")
        PREFIX = os.path.join(work, "prefix")
        install = subprocess.run(["cmake", "--install", sys.argv[1], "--prefix", PREFIX],
                                 capture_output=True, text=True)
        if install.returncode != 0:
            sys.exit(f"cmake --install {sys.argv[1]} failed:\n{install.stdout}{install.stderr}")
    try:
        for image in ("veskstub.exe", "veskstub-x86_64.exe"):
            if not os.path.exists(os.path.join(PREFIX, "share", "vesk", image)):
                sys.exit(f"cmake_test: {PREFIX}/share/vesk/{image} is not installed: build the "
                         "win32 and win64 presets first (scripts/test.sh does), then configure "
                         "the native build again")
        result = unittest.main(argv=sys.argv[:1], verbosity=2, exit=False).result
        sys.exit(0 if result.wasSuccessful() else 1)
    finally:
        if work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
