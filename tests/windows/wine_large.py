#!/usr/bin/python3
"""The Windows vesker under Wine with sizes beyond 32 bits (sparse sources, several GiB).

  wine_large.py <vesker.exe>

Every number must print in full as a 64-bit decimal under the Windows C run-time: sizes
above 2 GiB, a reduction above 4 GiB, a size above 4 GiB. A file of 4 GiB and more is stored
unchanged, since the compressor takes 32-bit lengths.
"""
import os
import re
import sys

import winetest

GIB = 1 << 30


def sparse(path, size):
    with open(path, 'wb') as f:
        f.truncate(size)


def build(exe, failures, name, folder, files, size):
    """Builds a project that lists `files` (sparse files of `size` bytes) with progress on;
    returns the package's entries."""
    for line in set(files):
        sparse(os.path.join(folder, line), size)
    with open(os.path.join(folder, 'proj.hhp'), 'wb') as f:
        f.write(('[OPTIONS]\r\nCompiled file=out.vesk\r\nDisplay compile progress=yes\r\n'
                 '[FILES]\r\n' + ''.join(l + '\r\n' for l in files)).encode())
    status, out, err, _ = winetest.run_windows(exe, ['proj.hhp'], folder, timeout=1800)
    print('case: %s\n%s' % (name, out))
    failures.expect(name + ': exit status', status, 0)
    failures.expect(name + ': standard error', err, '')
    stored = [int(s) for s in re.findall(r' (\d+) bytes\.\n', out)]
    sizes = [int(s) for s in re.findall(r', (\d+) bytes \.\.\.', out)]
    failures.expect(name + ': sizes printed', sizes, [size] * len(files))
    failures.expect(name + ': total printed', re.findall(r'Built .*, (\d+) bytes\n', out),
                    [str(sum(stored))])
    failures.expect(name + ': reduction printed',
                    re.findall(r'reduced file size by (-?\d+) bytes\n', out),
                    [str(size * len(files) - sum(stored))])
    try:
        _, _, entries = winetest.read_package(os.path.join(folder, 'out.vesk'))
    except (OSError, ValueError) as error:
        failures.check(name + ': package', False, str(error))
        return []
    failures.expect(name + ': entry sizes', [e['size'] for e in entries], [size] * len(files))
    failures.expect(name + ': stored sizes', [e['stored'] for e in entries], stored)
    return entries


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: wine_large.py <vesker.exe>')
    exe = sys.argv[1]
    failures = winetest.Failures()
    folder = os.path.join(winetest.drive_c(), 'large')

    # Compressed twice: each size passes 2^31, the reduction 2^32.
    winetest.fresh(folder)
    size = 2200 * (1 << 20)
    entries = build(exe, failures, 'a 2.1 GiB file listed twice', folder,
                    ['zeros.bin', 'zeros.bin'], size)
    failures.expect('compressed flags', [e['compressed'] for e in entries], [1, 1])
    # Adler-32 started from 0 over zero bytes stays 0.
    failures.expect('checksums', [e['checksum'] for e in entries], [0, 0])
    failures.check('reduction beyond 32 bits',
                   2 * size - sum(e['stored'] for e in entries) > 4 * GIB)

    # Stored: over 4 GiB, the size's high half comes from GetFileSize.
    winetest.fresh(folder)
    entries = build(exe, failures, 'a file of 4 GiB and one byte', folder, ['big.bin'],
                    4 * GIB + 1)
    failures.expect('stored unchanged', [(e['compressed'], e['stored'], e['checksum'])
                                         for e in entries], [(0, 4 * GIB + 1, 0)])
    winetest.fresh(folder)
    failures.exit(2)


if __name__ == '__main__':
    main()
