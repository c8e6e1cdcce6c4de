#!/usr/bin/python3
"""The Windows vesker under Wine with sizes beyond 32 bits (sparse sources, several GiB).

  wine_large.py i686|x86_64 <vesker.exe>

Every number must print in full as a 64-bit decimal under the toolchain's printf, on both
architectures: sizes above 2 GiB and 4 GiB, totals and a reduction above 4 GiB. A file of
4 GiB and more is stored unchanged, since the compressor takes 32-bit lengths. A file is
compressed from a view of the whole of it, and a file over 2 GiB cannot be mapped in the
address space of a 32-bit process: the i686 vesker packs it by the plain copy, stored. Each
case checks the package's index against the numbers printed.
"""
import os
import re
import sys

import winetest

MIB = 1 << 20
GIB = 1 << 30
ARCHITECTURES = ('i686', 'x86_64')

# (name, FILES lines, size of each listed file (sparse, all zeros),
#  {architecture: whether its entries are compressed}; a case runs on the architectures named)
CASES = [
    # Over 2 GiB each: the x86_64 vesker compresses both, a reduction of over 4 GiB; the
    # i686 one stores both, a total of over 4 GiB.
    ('a 2.1 GiB file listed twice', ['zeros.bin'] * 2, 2200 * MIB,
     {'i686': False, 'x86_64': True}),
    # Small enough for a 32-bit process to map and compress, again and again: a reduction of
    # over 4 GiB, and each view is released before the next is made. On x86_64 the case
    # above already shows such a reduction, and the address space has room for any view.
    ('a 256 MiB file listed 17 times', ['zeros.bin'] * 17, 256 * MIB, {'i686': True}),
    # The size's high half comes from GetFileSize.
    ('a file of 4 GiB and one byte', ['big.bin'], 4 * GIB + 1,
     {'i686': False, 'x86_64': False}),
]


def sparse(path, size):
    with open(path, 'wb') as f:
        f.truncate(size)


def build(exe, folder, files, size):
    """Builds a project that lists `files` (sparse files of `size` bytes) with progress on;
    returns vesker's exit status, standard output and standard error."""
    for line in set(files):
        sparse(os.path.join(folder, line), size)
    with open(os.path.join(folder, 'proj.hhp'), 'wb') as f:
        f.write(('[OPTIONS]\r\nCompiled file=out.vesk\r\nDisplay compile progress=yes\r\n'
                 '[FILES]\r\n' + ''.join(l + '\r\n' for l in files)).encode())
    status, out, err, _ = winetest.run_windows(exe, ['proj.hhp'], folder, timeout=1800)
    return status, out, err


def check_case(failures, arch, exe, folder, case):
    name, files, size, compressed = case
    winetest.fresh(folder)
    status, out, err = build(exe, folder, files, size)
    print('case: %s\n%s' % (name, out))
    failures.expect(name + ': exit status', status, 0)
    failures.expect(name + ': standard error', err, '')
    sizes = [int(s) for s in re.findall(r', (\d+) bytes \.\.\.', out)]
    stored = [int(s) for s in re.findall(r' (\d+) bytes\.\n', out)]
    totals = [int(s) for s in re.findall(r'Built .*, (\d+) bytes\n', out)]
    reductions = [int(s) for s in re.findall(r'reduced file size by (-?\d+) bytes\n', out)]
    failures.expect(name + ': sizes printed', sizes, [size] * len(files))
    failures.expect(name + ': total printed', totals, [sum(stored)])
    failures.expect(name + ': reduction printed', reductions, [size * len(files) - sum(stored)])
    failures.check(name + ': a number printed is beyond 32 bits',
                   max(sizes + totals + reductions, default=0) >= 1 << 32)
    try:
        _, _, entries = winetest.read_package(os.path.join(folder, 'out.vesk'))
    except (OSError, ValueError) as error:
        failures.check(name + ': package', False, str(error))
        return
    failures.expect(name + ': entry sizes', [e['size'] for e in entries], [size] * len(files))
    failures.expect(name + ': stored sizes', [e['stored'] for e in entries], stored)
    failures.expect(name + ': compressed flags', [e['compressed'] for e in entries],
                    [int(compressed[arch])] * len(files))
    if not compressed[arch]:
        failures.expect(name + ': stored unchanged', stored, [size] * len(files))
    # Adler-32 started from 0 over zero bytes stays 0, stored or compressed.
    failures.expect(name + ': checksums', [e['checksum'] for e in entries], [0] * len(files))


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ARCHITECTURES:
        sys.exit('usage: wine_large.py i686|x86_64 <vesker.exe>')
    arch, exe = sys.argv[1:]
    failures = winetest.Failures()
    folder = os.path.join(winetest.drive_c(), 'large')
    cases = [case for case in CASES if arch in case[3]]
    for case in cases:
        check_case(failures, arch, exe, folder, case)
    winetest.fresh(folder)
    failures.exit(len(cases))


if __name__ == '__main__':
    main()
