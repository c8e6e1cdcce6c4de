"""Static checks of the launcher images of one Windows build.

    /usr/bin/python3 tests/wine/check_stub_image.py i686|x86_64 <build>/stub

Checks veskstub.exe and veskstub_nostrings.exe: machine, GUI subsystem, the
entry point at StubEntry (from the linker map written beside each image),
imports from the system's own DLLs only and exactly the calls the launcher
makes, and the string table (block 7, English (United States), ids 103 to 105)
in veskstub.exe and none in veskstub_nostrings.exe.
"""

import os
import re
import sys

import pefile

MACHINES = {"i686": 0x14C, "x86_64": 0x8664}
ENTRY_SYMBOL = "StubEntry"  # the map lists C names, without i686's underscore
SUBSYSTEM_WINDOWS_GUI = 2
RT_STRING = 6
LANGUAGE_EN_US = 1033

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


def string_blocks(pe):
    """{(block id, language): data} of the image's RT_STRING resources."""
    blocks = {}
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in root.entries if root else []:
        if kind.id != RT_STRING:
            continue
        for block in kind.directory.entries:
            for language in block.directory.entries:
                data = language.data.struct
                blocks[(block.id, language.id)] = pe.get_data(data.OffsetToData, data.Size)
    return blocks


def block_strings(data):
    """The 16 slots of one string block: a 16-bit length, then UTF-16 units."""
    slots, offset = [], 0
    for _ in range(16):
        length = int.from_bytes(data[offset:offset + 2], "little")
        offset += 2
        slots.append(data[offset:offset + 2 * length].decode("utf-16-le"))
        offset += 2 * length
    return slots


def check_image(arch, folder, name, with_strings):
    errors = []
    path = os.path.join(folder, name)
    pe = pefile.PE(path)

    if pe.FILE_HEADER.Machine != MACHINES[arch]:
        errors.append(f"machine {pe.FILE_HEADER.Machine:#x}, not {arch}")
    if pe.OPTIONAL_HEADER.Subsystem != SUBSYSTEM_WINDOWS_GUI:
        errors.append(f"subsystem {pe.OPTIONAL_HEADER.Subsystem}, not Windows GUI")

    map_path = os.path.join(folder, os.path.splitext(name)[0] + ".map")
    entry = pe.OPTIONAL_HEADER.ImageBase + pe.OPTIONAL_HEADER.AddressOfEntryPoint
    expected_entry = entry_symbol_address(map_path, ENTRY_SYMBOL)
    if entry != expected_entry:
        errors.append(f"entry point {entry:#x}, StubEntry is at {expected_entry:#x}")

    found = imports_of(pe)
    runtimes = [dll for dll in found if re.match(r"msvcr|msvcp|ucrt|api-ms-win-crt|vcruntime|lib", dll)]
    if runtimes:
        errors.append(f"links a run-time library: {runtimes}")
    if found != IMPORTS:
        extra = {dll: sorted(names - IMPORTS.get(dll, set())) for dll, names in found.items()}
        missing = {dll: sorted(names - found.get(dll, set())) for dll, names in IMPORTS.items()}
        errors.append("imports differ: unexpected "
                      f"{ {d: n for d, n in extra.items() if n} }, missing "
                      f"{ {d: n for d, n in missing.items() if n} }")

    blocks = string_blocks(pe)
    if with_strings:
        if list(blocks) != [(7, LANGUAGE_EN_US)]:
            errors.append(f"string blocks {sorted(blocks)}, not block 7 in language 1033")
        else:
            slots = block_strings(blocks[(7, LANGUAGE_EN_US)])
            expected = [STRINGS.get(96 + slot, "") for slot in range(16)]
            if slots != expected:
                errors.append(f"string block 7 holds {slots}")
    elif blocks:
        errors.append(f"has string blocks {sorted(blocks)}")

    return [f"{path}: {error}" for error in errors]


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in MACHINES:
        sys.exit("usage: check_stub_image.py i686|x86_64 <build>/stub")
    arch, folder = sys.argv[1], sys.argv[2]
    preset = "win32" if arch == "i686" else "win64"
    images = {"veskstub.exe": True, "veskstub_nostrings.exe": False}
    missing = [n for n in images if not os.path.isfile(os.path.join(folder, n))]
    if missing:
        sys.exit(f"missing in {folder}: {', '.join(missing)}; build the {preset} preset first: "
                 f"cmake --preset {preset} && cmake --build --preset {preset}")
    errors = []
    for name, with_strings in images.items():
        errors += check_image(arch, folder, name, with_strings)
    for error in errors:
        print(error)
    if errors:
        sys.exit(1)
    print(f"{folder}: veskstub images for {arch} are as expected")


if __name__ == "__main__":
    main()
