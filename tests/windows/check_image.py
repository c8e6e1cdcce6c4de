#!/usr/bin/python3
"""Static checks of a vesker.exe image.

  check_image.py <i686|x86_64> <vesker.exe>

The machine, the console subsystem, the imports (Windows' own DLLs only, and the ANSI calls
the compiler is built on) and the version block, its only resource.
"""
import sys

import pefile

MACHINES = {'i686': 0x14c, 'x86_64': 0x8664}

# Windows' own DLLs, the only ones the image may need at run time.
SYSTEM_DLLS = {'kernel32.dll', 'shlwapi.dll', 'msvcrt.dll'}

REQUIRED_IMPORTS = {
    'kernel32.dll': [
        'CreateFileA', 'ReadFile', 'WriteFile', 'SetFilePointer', 'GetFileSize', 'CloseHandle',
        'CreateFileMappingA', 'MapViewOfFileEx', 'UnmapViewOfFile', 'GetPrivateProfileStringA',
        'GetPrivateProfileSectionA', 'GetCurrentDirectoryA', 'lstrlenA', 'lstrcpynA',
        'FormatMessageA'],
    'shlwapi.dll': [
        'PathIsFileSpecA', 'PathIsRelativeA', 'PathCombineA', 'PathAddBackslashA',
        'PathCanonicalizeA', 'PathRemoveFileSpecA', 'PathAddExtensionA', 'PathAppendA'],
}

FIXED = {
    'FileVersionMS': (7 << 16) | 2, 'FileVersionLS': (6 << 16) | 298,
    'ProductVersionMS': (7 << 16) | 2, 'ProductVersionLS': (6 << 16) | 0,
    'FileFlagsMask': 0x17, 'FileFlags': 0, 'FileOS': 4, 'FileType': 1, 'FileSubtype': 0,
}

STRINGS = [
    ('CompanyName', 'Tarnwick'),
    ('FileDescription', 'Vesk Compiler'),
    ('FileVersion', '7, 2, 6, 298'),
    ('InternalName', 'vesker'),
    ('LegalCopyright', 'Copyright (C) 2026 Tarnwick. All rights reserved.'),
    ('OriginalFilename', 'vesker.exe'),
    ('ProductName', "Tarnwick's Veltro Framework"),
    ('ProductVersion', '7, 2, 6, 0'),
]

problems = []


def expect(what, actual, expected):
    if actual != expected:
        problems.append('%s: %r, expected %r' % (what, actual, expected))


def check_imports(pe):
    imported = {}
    for entry in getattr(pe, 'DIRECTORY_ENTRY_IMPORT', []):
        dll = entry.dll.decode().lower()
        imported[dll] = {i.name.decode() for i in entry.imports if i.name}
    expect('DLLs outside the system set', sorted(set(imported) - SYSTEM_DLLS), [])
    for dll, names in REQUIRED_IMPORTS.items():
        missing = [n for n in names if n not in imported.get(dll, set())]
        expect('calls missing from ' + dll, missing, [])


def check_resources(pe):
    entries = getattr(pe, 'DIRECTORY_ENTRY_RESOURCE', None)
    types = [e.id for e in entries.entries] if entries else []
    expect('resource types', types, [pefile.RESOURCE_TYPE['RT_VERSION']])
    if not types:
        return
    names = entries.entries[0].directory.entries
    expect('version blocks', len(names), 1)
    languages = [lang.id for lang in names[0].directory.entries]
    expect('version block languages', languages, [1033])


def check_version(pe):
    if not hasattr(pe, 'VS_FIXEDFILEINFO') or not hasattr(pe, 'FileInfo'):
        problems.append('no version block')
        return
    fixed = pe.VS_FIXEDFILEINFO[0]
    for field, value in FIXED.items():
        expect(field, getattr(fixed, field), value)
    tables, translations = [], []
    for info in pe.FileInfo[0]:
        if info.Key == b'StringFileInfo':
            tables = info.StringTable
        elif info.Key == b'VarFileInfo':
            translations = [v.entry for v in info.Var]
    expect('string tables', [t.LangID for t in tables], [b'040904b0'])
    if tables:
        strings = [(k.decode(), v.decode()) for k, v in tables[0].entries.items()]
        expect('strings in order', strings, STRINGS)
    expect('translations', translations, [{b'Translation': '0x0409 0x04b0'}])


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in MACHINES:
        sys.exit('usage: check_image.py <i686|x86_64> <vesker.exe>')
    arch, path = sys.argv[1:]
    try:
        pe = pefile.PE(path)
    except (OSError, pefile.PEFormatError) as error:
        sys.exit('%s: %s (build it with the %s preset)'
                 % (path, error, 'win32' if arch == 'i686' else 'win64'))
    expect('machine', pe.FILE_HEADER.Machine, MACHINES[arch])
    expect('subsystem', pe.OPTIONAL_HEADER.Subsystem,
           pefile.SUBSYSTEM_TYPE['IMAGE_SUBSYSTEM_WINDOWS_CUI'])
    check_imports(pe)
    check_resources(pe)
    check_version(pe)
    for problem in problems:
        print('%s: %s' % (path, problem))
    if problems:
        return 1
    print('%s: %s console image, system DLLs only, version block as expected' % (path, arch))
    return 0


if __name__ == '__main__':
    sys.exit(main())
