"""Static checks of the launcher images of one Windows build.

    /usr/bin/python3 tests/wine/check_stub_image.py i686|x86_64 <build>/stub [--prepared <copy>]

Checks three images: veskstub.exe (the launcher as built), a prepared copy
(made from it by vesk bind, vesk_add_prepared_stub in stub/CMakeLists.txt,
carrying tests/wine/app.vesk: its code is the launcher's, checked against
veskstub.map) and veskstub_nostrings.exe (no resources at all).

Each: machine, GUI subsystem, the entry point at StubEntry (from the linker map
written beside each image), imports from the system's own DLLs only and
exactly the calls the launcher makes. The two launcher copies: the whole
resource table (types, ids, languages, sizes), string block 7 with its 13
empty slots, icon group 1 and its four images, the manifest's XML element by
element (its own assemblyIdentity names the image's architecture, x86 or
amd64; the common controls it depends on keep "*"), the version block read
field by field, and RCDATA 1, which the
prepared copy carries byte for byte as the package and the launcher as built
does not carry at all. The records are read here by their own layout, not by
pefile's interpretation of them.
"""

import argparse
import os
import re
import struct
import sys
import xml.etree.ElementTree as ElementTree

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
STUB_SOURCES = os.path.join(HERE, "..", "..", "stub")
ICON_FILE = os.path.join(STUB_SOURCES, "icon", "veskstub.ico")
TEST_PACKAGE = os.path.join(HERE, "app.vesk")

MACHINES = {"i686": 0x14C, "x86_64": 0x8664}
# processorArchitecture of the manifest's own assemblyIdentity.
MANIFEST_ARCHITECTURES = {"i686": "x86", "x86_64": "amd64"}
MANIFEST_TEMPLATE = os.path.join(STUB_SOURCES, "veskstub.manifest.in")
ENTRY_SYMBOL = "StubEntry"  # the map lists C names, without i686's underscore
SUBSYSTEM_WINDOWS_GUI = 2

RT_ICON, RT_STRING, RT_RCDATA, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 6, 10, 14, 16, 24
LANGUAGE_EN_US = 1033
LANGUAGE_NEUTRAL = 0

IMPORTS = {
    "kernel32.dll": {"ExitProcess", "GetCommandLineA", "GetModuleFileNameA", "GetModuleHandleA"},
    "user32.dll": {"CharNextA", "LoadStringA", "MessageBoxA"},
    "shlwapi.dll": {"PathRemoveBlanksA", "StrRChrA"},
    "shell32.dll": {"ShellExecuteExA"},
    "advapi32.dll": {"RegCloseKey", "RegOpenKeyExA", "RegQueryValueA"},
    "ole32.dll": {"CoTaskMemFree", "StringFromCLSID"},
}

STRINGS = {
    103: "veskstub",
    104: "The Tarnwick Veltro Framework is required to run this application.",
    105: "Unable to start the Tarnwick Veltro Framework.",
}
# Slots of 2 bytes each, plus the texts in UTF-16.
STRING_BLOCK_SIZE = 2 * 16 + sum(2 * len(text) for text in STRINGS.values())

# (width and height, bits per pixel, bytes, image id), in group order.
ICONS = [(32, 8, 2216, 1), (16, 8, 1384, 2), (32, 32, 4264, 3), (16, 32, 1128, 4)]
GROUP_ICON_SIZE = 6 + 14 * len(ICONS)

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
XML_DECLARATION = b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'

# The version blocks: fixed part (file version, product version, flags mask,
# flags, OS, type, subtype), then the strings in order.
LAUNCHER_VERSION = (
    ((7, 2, 6, 298), (7, 2, 6, 0), 0x17, 0, 4, 1, 0),
    [("CompanyName", "Tarnwick"),
     ("FileDescription", "Vesk Stub Application"),
     ("FileVersion", "7, 2, 6, 298"),
     ("InternalName", "veskstub"),
     ("LegalCopyright", "Copyright (C) 2026 Tarnwick. All rights reserved."),
     ("OriginalFilename", "veskstub.exe"),
     ("ProductName", "Tarnwick's Veltro Framework"),
     ("ProductVersion", "7, 2, 6, 0")])
# As vesk_add_prepared_stub(veskstub_prepared_<preset> ...) in stub/CMakeLists.txt gives them.
PREPARED_VERSION = (
    ((3, 1, 4, 1592), (3, 1, 0, 0), 0x17, 0, 4, 1, 0),
    [("CompanyName", "Harbour & Co."),
     ("FileDescription", 'My App: "offline" timetables \\ F\u00e4hre'),
     ("FileVersion", "3, 1, 4, 1592"),
     ("InternalName", "My App"),
     ("LegalCopyright", "Copyright (C) 2026 Harbour & Co. 100%"),
     ("OriginalFilename", "My App.exe"),
     ("ProductName", "My App's Timetables"),
     ("ProductVersion", "3, 1, 0, 0")])


class Problems(list):
    def expect(self, what, actual, expected):
        if actual != expected:
            self.append(f"{what}: {actual!r}, expected {expected!r}")


def entry_symbol_address(map_path, symbol):
    with open(map_path, encoding="latin-1") as f:
        for line in f:
            match = re.match(r"\s+0x([0-9a-fA-F]+)\s+(\S+)\s*$", line)
            if match and match.group(2) == symbol:
                return int(match.group(1), 16)
    raise AssertionError(f"{map_path}: no symbol {symbol}")


def imports_of(pe):
    found = {}
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        dll = entry.dll.decode().lower()
        names = {i.name.decode() if i.name else f"#{i.ordinal}" for i in entry.imports}
        found.setdefault(dll, set()).update(names)
    return found


def resources_of(pe):
    """{(type, id, language): data} of every resource; names (not ids) as strings."""
    table = {}
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in root.entries if root else []:
        for entry in kind.directory.entries:
            for language in entry.directory.entries:
                data = language.data.struct
                key = (kind.id if kind.name is None else str(kind.name),
                       entry.id if entry.name is None else str(entry.name), language.id)
                table[key] = pe.get_data(data.OffsetToData, data.Size)
    return table


# --- string table ---

def block_strings(data):
    """The 16 slots of one string block: a 16-bit length, then UTF-16 units."""
    slots, offset = [], 0
    for _ in range(16):
        length = int.from_bytes(data[offset:offset + 2], "little")
        offset += 2
        slots.append(data[offset:offset + 2 * length].decode("utf-16-le"))
        offset += 2 * length
    if offset != len(data):
        raise ValueError(f"{len(data) - offset} bytes after the 16 slots")
    return slots


def check_strings(problems, data):
    try:
        slots = block_strings(data)
    except ValueError as error:
        problems.append(f"string block 7: {error}")
        return
    problems.expect("string block 7", slots, [STRINGS.get(96 + slot, "") for slot in range(16)])


# --- icon ---

def ico_images():
    """The images of the committed icon file, in its order."""
    with open(ICON_FILE, "rb") as f:
        ico = f.read()
    count = struct.unpack_from("<H", ico, 4)[0]
    images = []
    for n in range(count):
        length, offset = struct.unpack_from("<II", ico, 6 + 16 * n + 8)
        images.append(ico[offset:offset + length])
    return images


def check_icon_image(problems, n, data, size, bits, length):
    what = f"icon image {n}"
    problems.expect(f"{what} bytes", len(data), length)
    if len(data) < 40:
        return
    (header_size, width, height, planes, bit_count, compression) = struct.unpack_from(
        "<IiiHHI", data)
    problems.expect(f"{what} header (size, width, height, planes, bits, compression)",
                    (header_size, width, height, planes, bit_count, compression),
                    (40, size, 2 * size, 1, bits, 0))
    palette = 4 * 256 if bits == 8 else 0
    colour = (size * bits // 8 + 3) // 4 * 4 * size
    mask = (size + 31) // 32 * 4 * size
    problems.expect(f"{what}: header, palette, colour rows and mask", 40 + palette + colour + mask,
                    len(data))
    mask_bits = data[40 + palette + colour:]
    transparent = sum(bin(b).count("1") for b in mask_bits)
    if not 0 < transparent < size * size:
        problems.append(f"{what}: {transparent} of {size * size} pixels transparent: no picture")
    if bits == 32:
        alphas = {data[40 + i + 3] for i in range(0, colour, 4)}
        if not (0 in alphas and 255 in alphas and alphas - {0, 255}):
            problems.append(f"{what}: alpha is not used for soft edges: {sorted(alphas)[:8]}")


def check_icon(problems, resources):
    group = resources.get((RT_GROUP_ICON, 1, LANGUAGE_EN_US), b"")
    if len(group) != GROUP_ICON_SIZE:
        problems.append(f"icon group 1: {len(group)} bytes, expected {GROUP_ICON_SIZE}")
        return
    problems.expect("icon group header (reserved, type, count)", struct.unpack_from("<HHH", group),
                    (0, 1, len(ICONS)))
    entries = [struct.unpack_from("<BBBBHHIH", group, 6 + 14 * n) for n in range(len(ICONS))]
    expected = [(size, size, 0, 0, 1, bits, length, image_id)
                for size, bits, length, image_id in ICONS]
    problems.expect("icon group entries (width, height, colours, reserved, planes, bits, "
                    "bytes, id)", entries, expected)
    committed = ico_images()
    for n, (size, bits, length, image_id) in enumerate(ICONS):
        data = resources.get((RT_ICON, image_id, LANGUAGE_EN_US), b"")
        check_icon_image(problems, image_id, data, size, bits, length)
        if n < len(committed) and data != committed[n]:
            problems.append(f"icon image {image_id} differs from image {n + 1} of {ICON_FILE}")


# --- manifest ---

def element(tag, attributes, children=(), text=None):
    return (tag, attributes, text, list(children))


def expected_manifest(architecture):
    return element(ASM_V1 + "assembly", {"manifestVersion": "1.0"}, [
        element(ASM_V1 + "assemblyIdentity", {
            "name": "Tarnwick.Veltro.Host.Stub", "processorArchitecture": architecture,
            "version": "7.2.6.298", "type": "win32"}),
        element(ASM_V1 + "description", {}, text="Tarnwick's Veltro Toolkit Content Host"),
        element(ASM_V1 + "dependency", {}, [
            element(ASM_V1 + "dependentAssembly", {}, [
                element(ASM_V1 + "assemblyIdentity", {
                    "type": "win32", "name": "Microsoft.Windows.Common-Controls",
                    "version": "6.0.0.0", "publicKeyToken": "6595b64144ccf1df",
                    "language": "*", "processorArchitecture": "*"})])]),
        element(ASM_V3 + "trustInfo", {}, [
            element(ASM_V3 + "security", {}, [
                element(ASM_V3 + "requestedPrivileges", {}, [
                    element(ASM_V3 + "requestedExecutionLevel",
                            {"level": "asInvoker", "uiAccess": "false"})])])])])


def tree_of(node):
    """(tag, attributes, text, children), with text None when only blanks."""
    text = node.text.strip() if node.text and node.text.strip() else None
    return (node.tag, dict(node.attrib), text, [tree_of(child) for child in node])


def check_manifest(problems, data, architecture):
    if data.startswith(b"\xef\xbb\xbf"):
        problems.append("manifest starts with a byte-order mark")
    if not data.startswith(XML_DECLARATION):
        problems.append(f"manifest declaration {data.split(b'?>')[0][:80]!r}, "
                        f"expected {XML_DECLARATION!r}")
    try:
        data.decode("utf-8")
        root = ElementTree.fromstring(data)
    except (UnicodeDecodeError, ElementTree.ParseError) as error:
        problems.append(f"manifest is not UTF-8 XML: {error}")
        return
    compare_elements(problems, "manifest", tree_of(root), expected_manifest(architecture))


def compare_elements(problems, path, actual, expected):
    """Names each element whose tag, attributes or text differ, by its path."""
    path = f"{path}/{expected[0].split('}')[-1]}"
    if actual[0] != expected[0]:
        problems.append(f"{path}: element {actual[0]}")
        return
    problems.expect(f"{path} attributes", actual[1], expected[1])
    problems.expect(f"{path} text", actual[2], expected[2])
    problems.expect(f"{path} children", [c[0] for c in actual[3]], [c[0] for c in expected[3]])
    for a, e in zip(actual[3], expected[3]):
        compare_elements(problems, path, a, e)


# --- version block ---

def version_nodes(data, start=0, end=None):
    """The nodes of a version block between `start` and `end`, each
    (key, type, value bytes, children); offsets are 4-aligned from the block's start."""
    end = len(data) if end is None else end
    nodes, at = [], start
    while at < end:
        length, value_length, kind = struct.unpack_from("<HHH", data, at)
        if length < 6 or at + length > end:
            raise ValueError(f"node at {at} of length {length} runs past {end}")
        key_end = at + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[at + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        value_bytes = value_length * (2 if kind == 1 else 1)
        value = data[value_at:value_at + value_bytes]
        if value_at + value_bytes > at + length:
            raise ValueError(f"value of {key!r} runs past its node")
        children_at = (value_at + value_bytes + 3) & ~3
        children = version_nodes(data, children_at, at + length) if children_at < at + length else []
        nodes.append((key, kind, value, children))
        at = (at + length + 3) & ~3
    return nodes


def check_version(problems, data, expected):
    (file_version, product_version, mask, flags, os_, kind, subtype), strings = expected
    try:
        nodes = version_nodes(data)
    except (ValueError, struct.error, UnicodeDecodeError) as error:
        problems.append(f"version block unreadable: {error}")
        return
    if [n[0] for n in nodes] != ["VS_VERSION_INFO"] or len(nodes[0][2]) != 52:
        problems.append(f"version block root {[(n[0], len(n[2])) for n in nodes]}")
        return
    _, _, fixed, children = nodes[0]
    fields = struct.unpack("<13I", fixed)

    def pair(version):
        return ((version[0] << 16) | version[1], (version[2] << 16) | version[3])

    problems.expect("fixed version info (signature, structure version, file version, "
                    "product version, flags mask, flags, OS, type, subtype, date)", fields,
                    (0xFEEF04BD, 0x10000, *pair(file_version), *pair(product_version),
                     mask, flags, os_, kind, subtype, 0, 0))
    problems.expect("version block sections", [(c[0], c[1], c[2]) for c in children],
                    [("StringFileInfo", 1, b""), ("VarFileInfo", 1, b"")])
    if len(children) != 2:
        return
    tables = children[0][3]
    problems.expect("string tables", [t[0] for t in tables], ["040904b0"])
    if tables:
        found = []
        for key, kind, value, _ in tables[0][3]:
            if kind != 1 or not value.endswith(b"\0\0"):
                problems.append(f"version string {key!r} is not a NUL-terminated text")
            found.append((key, value.decode("utf-16-le").rstrip("\0")))
        problems.expect("version strings in order", found, strings)
    problems.expect("translations", [(v[0], v[1], v[2]) for v in children[1][3]],
                    [("Translation", 0, struct.pack("<HH", 0x0409, 1200))])


# --- the package ---

def check_package(problems, data, package_path):
    with open(package_path, "rb") as f:
        package = f.read()
    if data != package:
        problems.append(f"RCDATA 1 ({len(data)} bytes) is not {package_path} "
                        f"({len(package)} bytes) byte for byte")
    problems.expect("RCDATA 1 first bytes", data[:4], b"PGCF")
    if len(data) >= 40:
        index_offset = struct.unpack_from("<Q", data, 16)[0]
        index_stored_size = struct.unpack_from("<I", data, 32)[0]
        problems.expect("RCDATA 1 size against indexOffset + indexStoredSize", len(data),
                        index_offset + index_stored_size)


# --- one image ---

def check_code(problems, pe, arch, map_path):
    problems.expect("machine", pe.FILE_HEADER.Machine, MACHINES[arch])
    problems.expect("subsystem", pe.OPTIONAL_HEADER.Subsystem, SUBSYSTEM_WINDOWS_GUI)
    entry = pe.OPTIONAL_HEADER.ImageBase + pe.OPTIONAL_HEADER.AddressOfEntryPoint
    problems.expect("entry point (StubEntry in the map)", entry,
                    entry_symbol_address(map_path, ENTRY_SYMBOL))
    found = imports_of(pe)
    runtimes = [dll for dll in found if re.match(r"msvcr|msvcp|ucrt|api-ms-win-crt|vcruntime|lib",
                                                 dll)]
    if runtimes:
        problems.append(f"links a run-time library: {runtimes}")
    if found != IMPORTS:
        extra = {d: sorted(n - IMPORTS.get(d, set())) for d, n in found.items()}
        missing = {d: sorted(n - found.get(d, set())) for d, n in IMPORTS.items()}
        problems.append("imports differ: unexpected "
                        f"{ {d: n for d, n in extra.items() if n} }, missing "
                        f"{ {d: n for d, n in missing.items() if n} }")


def check_resources(problems, resources, manifest_architecture, version, package_path):
    # The build fills in the architecture; the rest of the file is taken as it is.
    with open(MANIFEST_TEMPLATE, "rb") as f:
        manifest_size = len(f.read().replace(b"@VESK_MANIFEST_ARCHITECTURE@",
                                             manifest_architecture.encode()))
    version_data = resources.get((RT_VERSION, 1, LANGUAGE_EN_US), b"")
    expected = {
        (RT_STRING, 7, LANGUAGE_EN_US): STRING_BLOCK_SIZE,
        **{(RT_ICON, i, LANGUAGE_EN_US): length for _, _, length, i in ICONS},
        (RT_GROUP_ICON, 1, LANGUAGE_EN_US): GROUP_ICON_SIZE,
        (RT_MANIFEST, 1, LANGUAGE_NEUTRAL): manifest_size,
        # its size is checked by reading it: the root node's length is the resource's
        (RT_VERSION, 1, LANGUAGE_EN_US): struct.unpack_from("<H", version_data)[0]
        if len(version_data) >= 2 else -1,
    }
    if package_path:
        expected[(RT_RCDATA, 1, LANGUAGE_NEUTRAL)] = os.path.getsize(package_path)
    problems.expect("resources (type, id, language): size",
                    {key: len(data) for key, data in sorted(resources.items())},
                    dict(sorted(expected.items())))

    check_strings(problems, resources.get((RT_STRING, 7, LANGUAGE_EN_US), b""))
    check_icon(problems, resources)
    check_manifest(problems, resources.get((RT_MANIFEST, 1, LANGUAGE_NEUTRAL), b""),
                   manifest_architecture)
    check_version(problems, version_data, version)
    if package_path:
        check_package(problems, resources.get((RT_RCDATA, 1, LANGUAGE_NEUTRAL), b""),
                      package_path)
    elif any(key[0] == RT_RCDATA for key in resources):
        problems.append("the launcher as built carries RCDATA")


def check_image(arch, path, version=None, package_path=None, map_path=None):
    problems = Problems()
    pe = pefile.PE(path)
    check_code(problems, pe, arch, map_path or os.path.splitext(path)[0] + ".map")
    resources = resources_of(pe)
    if version is None:
        problems.expect("resources", sorted(resources), [])
    else:
        check_resources(problems, resources, MANIFEST_ARCHITECTURES[arch], version, package_path)
    return [f"{path}: {problem}" for problem in problems]


def main():
    parser = argparse.ArgumentParser(description="Static checks of the launcher images.")
    parser.add_argument("arch", choices=sorted(MACHINES))
    parser.add_argument("folder", help="<build>/stub of the Windows build")
    parser.add_argument("--prepared", required=True, help="the prepared copy")
    args = parser.parse_args()
    arch, folder = args.arch, args.folder
    preset = "win32" if arch == "i686" else "win64"
    images = [
        (os.path.join(folder, "veskstub.exe"), LAUNCHER_VERSION, None, None),
        (args.prepared, PREPARED_VERSION, TEST_PACKAGE, os.path.join(folder, "veskstub.map")),
        (os.path.join(folder, "veskstub_nostrings.exe"), None, None, None),
    ]
    missing = [path for path, _, _, _ in images if not os.path.isfile(path)]
    if missing:
        sys.exit(f"missing: {', '.join(missing)}; build the {preset} preset first: "
                 f"cmake --preset {preset} && cmake --build --preset {preset}")
    errors = []
    for path, version, package_path, map_path in images:
        errors += check_image(arch, path, version, package_path, map_path)
    for error in errors:
        print(error)
    if errors:
        sys.exit(1)
    print(f"{folder}: veskstub images for {arch} are as expected")


if __name__ == "__main__":
    main()
