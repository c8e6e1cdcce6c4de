"""Black-box tests of `vesk bind` on the launcher images of both Windows builds.

    /usr/bin/python3 tests/bind/bind_test.py --vesk <vesk> --vesker <vesker>
        --stub i686=<win32 build>/stub/veskstub.exe --stub x86_64=<win64 build>/stub/veskstub.exe
        --not-a-launcher <an image of another program>

Each prepared copy is checked by tests/wine/check_stub_image.py's own reading of the resources
(every resource of the launcher kept, RCDATA 1 the package byte for byte, the version block field
by field), and here: the code and every other section unchanged, the checksum, the headers, and
`vesk list` / `vesk verify` reading the package back. Damaged and hostile inputs are refused
with exit status 2 and nothing written.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import urllib.request

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "wine"))
import check_stub_image as check  # noqa: E402

APP_PACKAGE = check.TEST_PACKAGE
SITE_PROJECT = os.path.join(ROOT, "examples", "site", "site.hhp")
ARGS = None  # from the command line

# The texts of check_stub_image.PREPARED_VERSION, as options of vesk bind.
PREPARED_OPTIONS = [
    "--name", "My App", "--version", "3.1.4.1592", "--product-version", "3.1.0.0",
    "--description", 'My App: "offline" timetables \\ F\u00e4hre',
    "--company", "Harbour & Co.", "--copyright", "Copyright (C) 2026 Harbour & Co. 100%",
    "--product", "My App's Timetables"]
SITE_OPTIONS = ["--version", "2.0.0.7", "--company", "Harbour Lights Ferry"]
SITE_VERSION = (
    ((2, 0, 0, 7), (2, 0, 0, 7), 0x17, 0, 4, 1, 0),
    [("CompanyName", "Harbour Lights Ferry"), ("FileDescription", "site"),
     ("FileVersion", "2, 0, 0, 7"), ("InternalName", "site"), ("LegalCopyright", ""),
     ("OriginalFilename", "site.exe"), ("ProductName", "site"), ("ProductVersion", "2, 0, 0, 7")])

RT_CERTIFICATE = 4


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def run(*args):
    result = subprocess.run([ARGS.vesk, *args], capture_output=True, timeout=120)
    return result.returncode, result.stdout.decode("utf-8", "replace"), \
        result.stderr.decode("utf-8", "replace")


def bind(package, output, stub, *options):
    return run("bind", package, "-o", output, "--stub", stub, *options)


def manifest_architecture(arch):
    return getattr(check, "MANIFEST_ARCHITECTURES", {}).get(arch, "x86")


def resource_problems(arch, path, version, package):
    problems = check.Problems()
    check.check_resources(problems, check.resources_of(pefile.PE(path)),
                          manifest_architecture(arch), version, package)
    return problems


def sections_other_than_resources(pe):
    """(name, address, raw offset, bytes) of each section that holds no resources."""
    resources = pe.OPTIONAL_HEADER.DATA_DIRECTORY[2].VirtualAddress
    return [(s.Name, s.VirtualAddress, s.PointerToRawData, s.get_data())
            for s in pe.sections if s.Name.rstrip(b"\0") != b".rsrc"
            and s.VirtualAddress != resources]


class Bind(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.site = os.path.join(cls.folder.name, "site.vesk")
        subprocess.run([ARGS.vesker, SITE_PROJECT, cls.site], check=True, capture_output=True,
                       timeout=120)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def setUp(self):
        self.work = tempfile.mkdtemp(dir=self.folder.name)

    def path(self, name):
        return os.path.join(self.work, name)

    def assertBinds(self, *args):
        code, out, err = bind(*args)
        self.assertEqual((code, err), (0, ""), out)

    def assertSoundImage(self, stub, copy):
        """The copy's headers and checksum, and every section but the resources unchanged."""
        before, after = pefile.PE(stub), pefile.PE(copy)
        self.assertEqual(after.OPTIONAL_HEADER.CheckSum, after.generate_checksum())
        self.assertEqual(sections_other_than_resources(after)[:len(before.sections) - 1],
                         sections_other_than_resources(before))
        last = after.sections[-1]
        self.assertEqual(after.OPTIONAL_HEADER.DATA_DIRECTORY[2].VirtualAddress,
                         last.VirtualAddress)
        self.assertEqual(last.PointerToRawData + last.SizeOfRawData, os.path.getsize(copy))
        self.assertEqual(after.OPTIONAL_HEADER.SizeOfImage,
                         (last.VirtualAddress + last.Misc_VirtualSize + 0xfff) & ~0xfff)
        self.assertEqual(after.OPTIONAL_HEADER.AddressOfEntryPoint,
                         before.OPTIONAL_HEADER.AddressOfEntryPoint)
        self.assertEqual(pefile.PE(copy).get_warnings(), [])

    def test_prepared_copy(self):
        for arch, stub in ARGS.stub.items():
            with self.subTest(arch):
                os.makedirs(self.path(arch))
                copy = os.path.join(self.path(arch), "My App.exe")
                self.assertBinds(APP_PACKAGE, copy, stub, *PREPARED_OPTIONS)
                self.assertEqual(resource_problems(arch, copy, check.PREPARED_VERSION,
                                                   APP_PACKAGE), [])
                self.assertSoundImage(stub, copy)
                self.assertReadsBack(copy, APP_PACKAGE)

    def test_same_inputs_same_bytes(self):
        for arch, stub in ARGS.stub.items():
            with self.subTest(arch):
                copies = [self.path(f"{arch}-{n}") for n in "ab"]
                for copy in copies:
                    os.makedirs(copy)
                    self.assertBinds(APP_PACKAGE, os.path.join(copy, "site.exe"), stub)
                self.assertEqual(*(read(os.path.join(copy, "site.exe")) for copy in copies))

    def assertReadsBack(self, copy, package):
        for verb in ("list", "verify"):
            code, from_copy, err = run(verb, copy)
            self.assertEqual((code, err), (0, ""), verb)
            code, from_package, _ = run(verb, package)
            self.assertEqual(from_copy.replace(copy, "P"), from_package.replace(package, "P"),
                             verb)

    def test_binding_again_replaces_package_and_version(self):
        for arch, stub in ARGS.stub.items():
            with self.subTest(arch):
                first = self.path(f"{arch}-first.exe")
                self.assertBinds(APP_PACKAGE, first, stub, *PREPARED_OPTIONS)
                site = self.path("site.exe")
                self.assertBinds(self.site, site, first, *SITE_OPTIONS, "--force")
                self.assertEqual(resource_problems(arch, site, SITE_VERSION, self.site), [])
                self.assertSoundImage(first, site)
                # Not grown: the same bytes as binding the launcher itself.
                fresh = self.path(f"{arch}-fresh")
                os.makedirs(fresh)
                self.assertBinds(self.site, os.path.join(fresh, "site.exe"), stub, *SITE_OPTIONS)
                self.assertEqual(read(site), read(os.path.join(fresh, "site.exe")))
                self.assertReadsBack(site, self.site)

    def test_icon(self):
        icon = self.path("app.ico")
        pictures = [bytes([n]) * size for n, size in ((1, 296), (2, 1128))]
        directory = struct.pack("<HHH", 0, 1, len(pictures))
        offset = 6 + 16 * len(pictures)
        for (width, bits), picture in zip(((8, 32), (16, 32)), pictures):
            directory += struct.pack("<BBBBHHII", width, width, 0, 0, 1, bits, len(picture), offset)
            offset += len(picture)
        write(icon, directory + b"".join(pictures))
        for arch, stub in ARGS.stub.items():
            with self.subTest(arch):
                copy = self.path(f"{arch}-icon.exe")
                self.assertBinds(APP_PACKAGE, copy, stub, "--icon", icon)
                resources = check.resources_of(pefile.PE(copy))
                group = resources[(check.RT_GROUP_ICON, 1, check.LANGUAGE_EN_US)]
                self.assertEqual(group, struct.pack("<HHH", 0, 1, 2)
                                 + directory[6:6 + 12] + struct.pack("<H", 1)
                                 + directory[22:22 + 12] + struct.pack("<H", 2))
                icons = {key[1]: data for key, data in resources.items()
                         if key[0] == check.RT_ICON}
                self.assertEqual(icons, {1: pictures[0], 2: pictures[1]})
                self.assertEqual(resources[(check.RT_RCDATA, 1, 0)], read(APP_PACKAGE))
                self.assertIn((check.RT_STRING, 7, check.LANGUAGE_EN_US), resources)
                self.assertSoundImage(stub, copy)

    def test_signature_is_removed(self):
        for arch, stub in ARGS.stub.items():
            with self.subTest(arch):
                signed = self.path(f"{arch}-signed.exe")
                pe = pefile.PE(stub)
                end = len(pe.__data__)
                certificate = struct.pack("<IHH", 16, 0x200, 2) + b"\x30\x82\0\0\0\0\0\0"
                pe.OPTIONAL_HEADER.DATA_DIRECTORY[RT_CERTIFICATE].VirtualAddress = end
                pe.OPTIONAL_HEADER.DATA_DIRECTORY[RT_CERTIFICATE].Size = len(certificate)
                write(signed, pe.write() + certificate)
                copy, plain = self.path(f"{arch}-copy.exe"), self.path(f"{arch}-plain")
                code, out, err = bind(APP_PACKAGE, copy, signed)
                self.assertEqual(code, 0, err)
                self.assertEqual(err, f"vesk: {signed}: its signature (certificate table) is not "
                                 f"carried over: sign {copy} again\n")
                after = pefile.PE(copy)
                self.assertEqual(after.OPTIONAL_HEADER.DATA_DIRECTORY[RT_CERTIFICATE].Size, 0)
                self.assertEqual(after.OPTIONAL_HEADER.CheckSum, after.generate_checksum())
                os.makedirs(plain)
                self.assertBinds(APP_PACKAGE, os.path.join(plain, f"{arch}-copy.exe"), stub)
                self.assertEqual(read(copy), read(os.path.join(plain, f"{arch}-copy.exe")))


class Signed(unittest.TestCase):
    """A bound copy signed with osslsigncode (Debian's), with a throwaway certificate made here:
    the signature verifies, every reading verb reads the copy, and binding it again drops the
    signature and says so."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="vesk-signed-")
        self.key, self.cert = self.path("key.pem"), self.path("cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                        self.key, "-out", self.cert, "-days", "2", "-subj",
                        "/CN=Harbour Lights Ferry (test)"], check=True, capture_output=True,
                       timeout=120)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.work, name)

    def osslsigncode(self, *args):
        return subprocess.run(["osslsigncode", *args], capture_output=True, text=True,
                              timeout=120)

    def served(self, package, name):
        """The entry `name` as `vesk serve` answers it from `package`, on a free loopback port."""
        server = subprocess.Popen([ARGS.vesk, "serve", package, "--port", "0"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            url = server.stdout.readline().split(" at ")[-1].strip()
            with urllib.request.urlopen(url + name.replace("\\", "/"), timeout=20) as answer:
                return answer.read()
        finally:
            server.terminate()
            server.wait(timeout=20)

    def test_signed_copy_verifies_reads_and_rebinds_unsigned(self):
        for arch, stub in ARGS.stub.items():
            with self.subTest(arch):
                copy, signed = self.path(f"{arch}.exe"), self.path(f"{arch}-signed.exe")
                self.assertEqual(bind(APP_PACKAGE, copy, stub)[0], 0)
                signing = self.osslsigncode("sign", "-certs", self.cert, "-key", self.key,
                                            "-n", "My App", "-in", copy, "-out", signed)
                self.assertEqual(signing.returncode, 0, signing.stdout + signing.stderr)
                verified = self.osslsigncode("verify", "-CAfile", self.cert, "-in", signed)
                self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
                self.assertEqual(run("verify", signed)[:2], (0, run("verify", copy)[1]))
                self.assertEqual(run("list", signed), run("list", copy))
                first = run("list", "--json", copy)[1].split('"name": "')[1].split('"')[0]
                self.assertEqual(subprocess.run([ARGS.vesk, "cat", signed, first],
                                                capture_output=True).stdout,
                                 subprocess.run([ARGS.vesk, "cat", copy, first],
                                                capture_output=True).stdout)
                os.makedirs(self.path(arch))
                self.assertEqual(self.served(signed, first),
                                 subprocess.run([ARGS.vesk, "cat", copy, first],
                                                capture_output=True).stdout)
                again = os.path.join(self.path(arch), f"{arch}.exe")  # OriginalFilename alike
                code, _, err = bind(APP_PACKAGE, again, signed)
                self.assertEqual(code, 0, err)
                self.assertIn("its signature (certificate table) is not carried over", err)
                self.assertEqual(read(again), read(copy))
                self.assertNotEqual(
                    self.osslsigncode("verify", "-CAfile", self.cert, "-in", again).returncode, 0)


def damaged_stubs(stub):
    """(what, bytes, words of the message) for a launcher image damaged or hostile."""
    data = read(stub)
    pe = pefile.PE(data=data)
    directory_at = pe.OPTIONAL_HEADER.DATA_DIRECTORY[2].get_file_offset()
    resources = pe.OPTIONAL_HEADER.DATA_DIRECTORY[2].VirtualAddress
    root = pe.get_offset_from_rva(resources)

    def patched(at, value):
        return data[:at] + struct.pack("<I", value) + data[at + 4:]

    return [
        ("cut in half", data[:len(data) // 2], "not a sound image: section ...lies outside the file"),
        ("cut in the headers", data[:200], "not a sound image: ..."),
        ("empty", b"", "not a sound image: no MZ header"),
        ("resource directory outside the file", patched(directory_at, 0x7fff0000),
         "not a sound image: the resource directory at RVA 0x7fff0000 lies outside the file's "
         "sections"),
        ("resource directory loops", patched(root + 16 + 4, 0x80000000),
         "not a sound image: resource directory: name table at 0x0 is reached twice: the "
         "resource directory loops"),
        ("type table outside the section", patched(root + 16 + 4, 0x8fff0000),
         "not a sound image: resource directory: name table at 0xfff0000 lies outside the "
         "resource section"),
        ("bytes after the sections", data + b"tail",
         "not a sound image: 4 bytes after the last section, which a launcher image does not "
         "have"),
    ]


class Refused(unittest.TestCase):
    """Each case: exit status 2, one message naming the file, OUTPUT neither created nor changed,
    no temporary file left."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.stub = ARGS.stub.get("i686") or next(iter(ARGS.stub.values()))
        self.package = self.path("app.vesk")
        shutil.copyfile(APP_PACKAGE, self.package)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def assertRefused(self, args, message, output, before=None):
        """`message`: the start of the first line, then the words that follow somewhere."""
        start, _, words = message.partition("...")
        code, out, err = run("bind", *args)
        self.assertEqual(code, 2, err)
        self.assertEqual(out, "")
        self.assertTrue(err.startswith(start), err)
        self.assertIn(words, err)
        self.assertTrue(err and all(line.startswith("vesk") for line in err.splitlines()), err)
        if before is None:
            self.assertFalse(os.path.exists(output), err)
        else:
            self.assertEqual(read(output), before)
        self.assertEqual([n for n in os.listdir(os.path.dirname(output)) if "bind-tmp" in n], [])

    def test_damaged_or_hostile_launcher_images(self):
        for what, data, words in damaged_stubs(self.stub):
            with self.subTest(what):
                stub = self.path("stub.exe")
                write(stub, data)
                output = self.path("out.exe")
                self.assertRefused([self.package, "-o", output, "--stub", stub],
                                   f"vesk: {stub}: " + words, output)

    def test_not_a_launcher(self):
        output = self.path("out.exe")
        text = self.path("notes.txt")
        write(text, b"MZ, but only a note\n" * 10)
        # The launcher with its string table's type changed from 6 to 5.
        data = read(self.stub)
        pe = pefile.PE(data=data)
        root = pe.get_offset_from_rva(pe.OPTIONAL_HEADER.DATA_DIRECTORY[2].VirtualAddress)
        string_entry = next(root + 16 + 8 * n for n in range(16)
                            if struct.unpack_from("<I", data, root + 16 + 8 * n)[0] == 6)
        no_strings = self.path("no-strings.exe")
        write(no_strings, data[:string_entry] + struct.pack("<I", 5) + data[string_entry + 4:])
        cases = [
            (ARGS.not_a_launcher, "not a launcher image: not a Windows GUI program"),
            (no_strings, "not a launcher image: it has no launcher string table "
             "(RT_STRING block 7)"),
            (text, "not a sound image: e_lfanew 539777613 points past the end of the file"),
            (self.path("missing.exe"), "..."),
        ]
        for stub, words in cases:
            with self.subTest(stub):
                self.assertRefused([self.package, "-o", output, "--stub", stub],
                                   f"vesk: {stub}: {words}", output)

    def test_packages_that_are_not_complete(self):
        package = read(APP_PACKAGE)
        index_offset = struct.unpack_from("<Q", package, 16)[0]
        cases = [
            ("unfinished", package[:16] + struct.pack("<Q", 0) + package[24:], "unfinished: "),
            ("cut", package[:-1], "damaged: "),
            ("one byte more", package + b"\0", "damaged: "),
            ("index moved", package[:16] + struct.pack("<Q", index_offset + 1) + package[24:],
             "damaged: "),
            ("not a package", b"PGCG" + package[4:], "not a package: "),
            ("empty", b"", "not a package: "),
        ]
        for what, data, words in cases:
            with self.subTest(what):
                bad = self.path("bad.vesk")
                write(bad, data)
                output = self.path("out.exe")
                self.assertRefused([bad, "-o", output, "--stub", self.stub],
                                   f"vesk: {bad}: {words}", output)

    def test_package_of_2_gib(self):
        package = read(APP_PACKAGE)
        size = 2 ** 31
        large = self.path("large.vesk")
        with open(large, "wb") as f:
            f.write(package[:16] + struct.pack("<Q", size - 100) + package[24:32]
                    + struct.pack("<I", 100) + package[36:40])
            f.truncate(size)
        output = self.path("out.exe")
        self.assertRefused([large, "-o", output, "--stub", self.stub],
                           f"vesk: {large}: 2147483648 bytes: too large for a launcher copy",
                           output)

    def test_output_naming_an_input(self):
        stub = self.path("veskstub.exe")
        shutil.copyfile(self.stub, stub)
        link = self.path("link.exe")
        os.link(stub, link)
        icon = self.path("app.ico")
        write(icon, struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 1, 1, 0, 0, 1, 32, 4, 22)
              + b"\1\2\3\4")
        before_stub, before_package, before_icon = read(stub), read(self.package), read(icon)
        cases = [
            ([self.package, "-o", self.package, "--stub", stub, "--force"], self.package,
             before_package, "is the package itself"),
            ([self.package, "-o", stub, "--stub", stub, "--force"], stub, before_stub,
             "is the launcher image itself"),
            ([self.package, "-o", link, "--stub", stub, "--force"], link, before_stub,
             "is the launcher image itself"),
            ([self.package, "-o", icon, "--stub", stub, "--icon", icon, "--force"], icon,
             before_icon, "is the icon file itself"),
        ]
        for args, output, before, words in cases:
            with self.subTest(output):
                self.assertRefused(args, f"vesk: {output}: {words}; nothing written", output,
                                   before)

    def test_existing_output_needs_force(self):
        output = self.path("out.exe")
        write(output, b"an older copy")
        self.assertRefused([self.package, "-o", output, "--stub", self.stub],
                           f"vesk: {output}: exists (--force replaces it)", output,
                           b"an older copy")
        code, _, err = run("bind", self.package, "-o", output, "--stub", self.stub, "--force")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(pefile.PE(output).get_warnings(), [])

    def test_usage(self):
        output = self.path("out.exe")
        icon = self.path("bad.ico")
        write(icon, b"\0\0\2\0\1\0")
        cases = [
            (["--version", "1.2.3"], "vesk bind: --version \"1.2.3\" is not A.B.C.D"),
            (["--product-version", "1.2.3.65536"],
             "vesk bind: --product-version \"1.2.3.65536\" is not A.B.C.D"),
            # a byte that is not UTF-8 (passed as is through surrogateescape)
            (["--company", "bad \udcff text"], "vesk bind: CompanyName"),
            (["--icon", icon], f"vesk: {icon}: not an icon file"),
            (["--frobnicate"], "vesk bind: The following argument was not expected: --frobnicate"),
        ]
        for options, words in cases:
            with self.subTest(options):
                args = [self.package, "-o", output, "--stub", self.stub, *options]
                self.assertRefused(args, words, output)


class InstalledLauncher(unittest.TestCase):
    def test_default_launcher_beside_the_program(self):
        """<prefix>/bin/vesk takes <prefix>/share/vesk/veskstub.exe."""
        with tempfile.TemporaryDirectory() as prefix:
            vesk = os.path.join(prefix, "bin", "vesk")
            stub = os.path.join(prefix, "share", "vesk", "veskstub.exe")
            os.makedirs(os.path.dirname(vesk))
            shutil.copy2(ARGS.vesk, vesk)
            output = os.path.join(prefix, "site.exe")
            result = subprocess.run([vesk, "bind", APP_PACKAGE, "-o", output],
                                    capture_output=True, text=True, timeout=60)
            self.assertEqual((result.returncode, result.stderr),
                             (2, f"vesk bind: no launcher image installed at {stub}; name one "
                                 "with --stub\n"))
            self.assertFalse(os.path.exists(output))
            os.makedirs(os.path.dirname(stub))
            shutil.copyfile(ARGS.stub["i686"], stub)
            result = subprocess.run([vesk, "bind", APP_PACKAGE, "-o", output],
                                    capture_output=True, text=True, timeout=60)
            self.assertEqual((result.returncode, result.stderr), (0, ""))
            explicit = os.path.join(prefix, "explicit", "site.exe")
            os.makedirs(os.path.dirname(explicit))
            self.assertEqual(bind(APP_PACKAGE, explicit, ARGS.stub["i686"])[0], 0)
            self.assertEqual(read(output), read(explicit))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--vesk", required=True)
    parser.add_argument("--vesker", required=True)
    parser.add_argument("--stub", action="append", default=[], help="ARCH=IMAGE")
    parser.add_argument("--not-a-launcher", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.stub = dict(s.split("=", 1) for s in ARGS.stub)
    missing = [p for p in [ARGS.not_a_launcher, *ARGS.stub.values()] if not os.path.isfile(p)]
    if missing:
        sys.exit(f"missing: {', '.join(missing)}; build the Windows presets first: "
                 "cmake --preset win32 && cmake --build --preset win32 (and win64)")
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
