"""Shared pieces of the Wine tests: running a program, drive letters, reading a package.

The tests run inside a Wine prefix of their own (tests/wine/with-prefix.sh sets WINEPREFIX).
"""
import os
import shutil
import struct
import subprocess
import sys
import zlib

BANNER = ('vesker Version 7,2,6,298 [Veltro Vesk Builder]\n'
          'Copyright (C) 2026 Tarnwick. All rights reserved.\n'
          '\n')

USAGE = ('vesker <infile> [<outfile>]\n'
         '\n'
         ' infile    - The source (hhp) file name, .hhp is assumed unless given\n'
         ' outfile   - The output file name, if not given taken from the \'Compiled file\' '
         'option in the hhp file\n'
         '\n')


class Failures:
    """Collects failed checks, so that one run reports all of them."""

    def __init__(self):
        self.count = 0

    def expect(self, what, actual, expected):
        if actual != expected:
            self.count += 1
            print('FAIL %s\n  got:      %r\n  expected: %r' % (what, actual, expected))
            return False
        return True

    def check(self, what, condition, detail=''):
        if not condition:
            self.count += 1
            print('FAIL %s %s' % (what, detail))
        return condition

    def exit(self, total):
        print('%d failed checks in %d cases' % (self.count, total))
        sys.exit(1 if self.count else 0)


def prefix():
    path = os.environ.get('WINEPREFIX')
    if not path:
        sys.exit('run inside a Wine prefix (tests/wine/with-prefix.sh)')
    return path


def map_drive(letter, folder):
    """Gives the prefix a drive letter that points at `folder`."""
    link = os.path.join(prefix(), 'dosdevices', letter.lower() + ':')
    if os.path.lexists(link):
        os.remove(link)
    os.makedirs(folder, exist_ok=True)
    os.symlink(folder, link)


def drive_c():
    return os.path.join(prefix(), 'drive_c')


def run(command, cwd, timeout=600):
    """Runs a program; returns its exit status, standard output and standard error as text."""
    result = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=timeout)
    return (result.returncode, result.stdout.decode('latin-1'),
            result.stderr.decode('latin-1'))


def run_windows(exe, args, cwd, timeout=600):
    """Runs a Windows program under wine. Its standard output is in text mode: every line
    ends in CR LF, which comes back as LF alone, with `crlf` telling whether all did.

    vesker prints its banner whatever happens, so a failure with no output at all means that
    wine did not start the program (seen once on a loaded machine): that start is tried once
    more, with wine's error messages on, and both attempts are reported."""
    command = ['wine', os.path.abspath(exe)] + list(args)
    status, out, err = run(command, cwd, timeout)
    if status != 0 and out == '':
        print('note: wine exited with %d and no output; starting it again' % status)
        env = dict(os.environ, WINEDEBUG='err+all,fixme-all')
        result = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=timeout, env=env)
        status, out, err = (result.returncode, result.stdout.decode('latin-1'),
                            result.stderr.decode('latin-1'))
        if status != 0 and out == '':
            print('note: again %d and no output; wine said:\n%s' % (status, err[-4000:]))
    lf = out.count('\n')
    crlf = out.count('\r\n') == lf and out.count('\r') == lf
    return status, out.replace('\r\n', '\n'), err, crlf


def built_output(input_path, output_path, stored, reduced, lines=''):
    return (BANNER + 'Compiling: %s\n\n' % input_path + lines + '\n' +
            'Built %s, %d bytes\n' % (output_path, stored) +
            'Compression reduced file size by %d bytes\n' % reduced)


def read_package(path):
    """Parses a package on its own terms; returns (header fields, topic, entries) or raises
    ValueError naming what is wrong."""
    with open(path, 'rb') as f:
        header = f.read(40)
        if len(header) != 40:
            raise ValueError('shorter than its header')
        (magic, version, header_size, _, index_offset, count, index_size,
         index_stored_size, _) = struct.unpack('<4sIIIQIIII', header)
        if (magic, version, header_size) != (b'PGCF', 0x00010004, 40):
            raise ValueError('bad magic, version or header size')
        f.seek(0, 2)
        length = f.tell()
        if count == 0:
            if (index_size, index_stored_size, index_offset) != (0, 0, length):
                raise ValueError('empty package with index fields %r'
                                 % ((index_offset, index_size, index_stored_size),))
            return (index_offset, count), None, []
        if index_offset + index_stored_size != length:
            raise ValueError('index does not end the file')
        f.seek(index_offset)
        inflater = zlib.decompressobj(-15)
        index = inflater.decompress(f.read(index_stored_size))
        if not inflater.eof or len(index) != index_size:
            raise ValueError('index does not inflate to %d bytes' % index_size)
        if index[:8] != b'[FILES]\0':
            raise ValueError('bad index tag')
        topic = index[8:268].split(b'\0', 1)[0]
        entries, at, expected_offset = [], 268, 40
        for _ in range(count):
            size, offset, stored, compressed, name_length, checksum = struct.unpack_from(
                '<QQQHHI', index, at)
            name = index[at + 32:at + 32 + name_length]
            at += 32 + name_length
            if offset != expected_offset:
                raise ValueError('%r at %d, expected %d' % (name, offset, expected_offset))
            expected_offset += stored
            entries.append({'name': name, 'size': size, 'offset': offset, 'stored': stored,
                            'compressed': compressed, 'checksum': checksum})
        if at != len(index) or expected_offset != index_offset:
            raise ValueError('index records do not match the data area')
        return (index_offset, count), topic, entries


def entry_data(path, entry, limit=1 << 20):
    """The uncompressed bytes of an entry (of a small one; None when larger than limit)."""
    if entry['size'] > limit:
        return None
    with open(path, 'rb') as f:
        f.seek(entry['offset'])
        data = f.read(entry['stored'])
    if entry['compressed']:
        data = zlib.decompressobj(-15).decompress(data)
    return data


def adler32_from_zero(data):
    a = b = 0
    for byte in data:
        a = (a + byte) % 65521
        b = (b + a) % 65521
    return (b << 16) | a


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
