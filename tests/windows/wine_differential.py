#!/usr/bin/python3
"""The native vesker and the Windows vesker under Wine, on the same projects.

  wine_differential.py <native vesker> <vesker.exe>

Each project is built twice, from two copies of its folder: natively and under Wine. The
packages must be byte-identical, and standard output, exit status and whether anything went
to standard error must agree, paths aside.
"""
import os
import random
import shutil
import sys
import tempfile

import winetest

rng = random.Random(1729)
HTML = b''.join(b'<p class="line">Paragraph %d of the page, with some text.</p>\r\n' % i
                for i in range(120))
NOISE = bytes(rng.randrange(256) for _ in range(3000))


def hhp(options, files, newline='\r\n'):
    lines = ['[OPTIONS]'] + options + ['[FILES]'] + files
    return (newline.join(lines) + newline).encode('latin-1')


OUT = 'Compiled file=out.vesk'

# (name, {relative path: content}, folder holding proj.hhp)
CASES = [
    ('worked example', {'proj.hhp': hhp([OUT], ['a.txt']), 'a.txt': b'abc'}, '.'),
    ('site with progress',
     {'proj.hhp': hhp([OUT, 'Default topic=index.htm', 'Display compile progress=Yes'],
                      ['index.htm', r'css\site.css', r'img\logo.bin', 'empty.txt', 'index.htm']),
      'index.htm': HTML, 'css/site.css': b'body { margin: 0; }\n' * 40,
      'img/logo.bin': NOISE, 'empty.txt': b''}, '.'),
    ('dot-dot lines',
     {'proj/proj.hhp': hhp([OUT], [r'..\shared\common.js', r'sub\..\a.txt', r'.\a.txt']),
      'shared/common.js': b'function f() { return 1; }\n' * 30, 'proj/a.txt': b'abc'}, 'proj'),
    ('missing file in the middle',
     {'proj.hhp': hhp([OUT], ['a.txt', 'missing.txt', 'b.txt']), 'a.txt': b'abc',
      'b.txt': b'never read'}, '.'),
    ('missing first file, progress on',
     {'proj.hhp': hhp([OUT, 'Display compile progress=TRUE'], ['missing.txt', 'a.txt']),
      'a.txt': b'abc'}, '.'),
    ('empty FILES section', {'proj.hhp': hhp([OUT], [])}, '.'),
    ('no FILES section', {'proj.hhp': b'[OPTIONS]\r\nCompiled file=out.vesk\r\n'}, '.'),
    ('FILES section over 1022 bytes',
     dict([('proj.hhp', hhp([OUT], [r'pages\page%03d.htm' % i for i in range(120)]))] +
          [('pages/page%03d.htm' % i, HTML[:200 + i * 7]) for i in range(120)]), '.'),
    ('LF project with a UTF-8 byte-order mark',
     {'proj.hhp': b'\xef\xbb\xbf' + hhp([OUT, 'Default topic=a.txt'], ['a.txt'], '\n'),
      'a.txt': HTML}, '.'),
    ('UTF-16LE project',
     {'proj.hhp': b'\xff\xfe' + hhp([OUT], ['a.txt', 'b c.txt']).decode('latin-1')
      .encode('utf-16-le'), 'a.txt': HTML, 'b c.txt': b'blank in the name'}, '.'),
    ('CR-only project with quotes and blanks',
     {'proj.hhp': hhp(['  Compiled file = "out.vesk"  ', "Default topic='start page.htm'",
                       'Display compile progress=1'],
                      ['  my page.htm  ', '', '; a comment', 'a=b.txt', "'it's.txt'"], '\r'),
      'my page.htm': HTML, 'a=b.txt': b'equals', "'it's.txt'": b'quotes stay'}, '.'),
    ('repeated sections and keys',
     {'proj.hhp': hhp([OUT, 'Compiled file=second.vesk', 'Default topic=first.htm'],
                      ['a.txt']) + hhp(['Default topic=later.htm'], ['b.txt']),
      'a.txt': b'abc', 'b.txt': b'not in the first FILES section'}, '.'),
    ('progress value cut at its room',
     {'proj.hhp': hhp([OUT, 'Display compile progress=' + 'yes' * 30], ['a.txt']),
      'a.txt': b'abc'}, '.'),
    ('the package listed in FILES',
     {'proj.hhp': hhp([OUT, 'Display compile progress=yes'], ['a.txt', 'out.vesk', 'b.txt']),
      'a.txt': HTML, 'b.txt': b'never read'}, '.'),
    ('the project listed in its own FILES section',
     {'proj.hhp': hhp([OUT], ['proj.hhp', 'a.txt']), 'a.txt': NOISE}, '.'),
    ('lines in other case than the disk',
     {'proj.hhp': hhp([OUT, 'Display compile progress=yes'],
                      [r'Images\Logo.BIN', r'PAGES\index.htm', 'A.TXT', r'pages\INDEX.HTM']),
      'images/logo.bin': NOISE, 'pages/index.htm': HTML, 'a.txt': b'abc'}, '.'),
    ('larger files',
     {'proj.hhp': hhp([OUT], ['big.htm', 'noise.bin', 'zeros.bin']),
      'big.htm': HTML * 60, 'noise.bin': bytes(rng.randrange(256) for _ in range(70000)),
      'zeros.bin': bytes(300000)}, '.'),
]


def write_tree(root, files):
    for path, content in files.items():
        target = os.path.join(root, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, 'wb') as f:
            f.write(content)


def normalise(out, folder, separator):
    """Standard output with the project folder replaced and '/' as separator in paths."""
    lines = []
    for line in out.split('\n'):
        if line.startswith(('Compiling: ', 'Built ')):
            line = line.replace(folder, '<folder>').replace(separator, '/')
        lines.append(line)
    return '\n'.join(lines)


def main():
    if len(sys.argv) != 3:
        sys.exit('usage: wine_differential.py <native vesker> <vesker.exe>')
    native, exe = (os.path.abspath(p) for p in sys.argv[1:])
    failures = winetest.Failures()
    windows_root = os.path.join(winetest.drive_c(), 'diff')
    with tempfile.TemporaryDirectory(prefix='vesk-wine-diff-') as native_root:
        for number, (name, files, folder) in enumerate(CASES):
            print('case: %s' % name)
            here = os.path.join(native_root, str(number))
            there = os.path.join(windows_root, str(number))
            write_tree(here, files)
            write_tree(there, files)
            n_status, n_out, n_err = winetest.run([native, 'proj.hhp'],
                                                  os.path.join(here, folder))
            w_status, w_out, w_err, _ = winetest.run_windows(exe, ['proj.hhp'],
                                                             os.path.join(there, folder))
            windows_folder = 'C:\\diff\\%d' % number + ('' if folder == '.' else '\\' + folder)
            failures.expect(name + ': standard output',
                            normalise(w_out, windows_folder, '\\'),
                            normalise(n_out, os.path.join(here, folder).rstrip('/.'), '/'))
            failures.expect(name + ': exit status', w_status, n_status)
            failures.expect(name + ': standard error used', w_err != '', n_err != '')
            made = sorted(p for p in os.listdir(os.path.join(here, folder))
                          if p.endswith('.vesk'))
            failures.check(name + ': a package was made', made != [])
            for package in made:
                with open(os.path.join(here, folder, package), 'rb') as f:
                    mine = f.read()
                try:
                    with open(os.path.join(there, folder, package), 'rb') as f:
                        theirs = f.read()
                except OSError as error:
                    failures.check(name + ': package ' + package, False, str(error))
                    continue
                failures.check(name + ': %s byte-identical' % package, mine == theirs,
                               '(%d and %d bytes)' % (len(mine), len(theirs)))
            shutil.rmtree(there)
    failures.exit(len(CASES))


if __name__ == '__main__':
    main()
