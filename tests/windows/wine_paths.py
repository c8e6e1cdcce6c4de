#!/usr/bin/python3
"""The Windows vesker under Wine: path resolution with real Windows paths, and the two
file-sharing requirements with real sharing modes.

  wine_paths.py <vesker.exe>

Drives D: and E: of the prefix point at folders of the test; C:\\work is the current
directory unless a case says otherwise. Every case starts from empty drives.
"""
import os
import sys
import tempfile

import winetest
from winetest import BANNER, USAGE

A_TXT = ('a.txt', b'abc')


def project(compiled_file=None, files=('a.txt',), progress=False):
    text = '[OPTIONS]\r\n'
    if compiled_file is not None:
        text += 'Compiled file=%s\r\n' % compiled_file
    if progress:
        text += 'Display compile progress=Yes\r\n'
    text += '[FILES]\r\n' + ''.join(line + '\r\n' for line in files)
    return text.encode('latin-1')


def built(input_path, output_path, stored=3, reduced=0, lines=''):
    return winetest.built_output(input_path, output_path, stored, reduced, lines)


def compiling_only(input_path):
    return BANNER + 'Compiling: %s\n\n' % input_path


# (name, current directory, files by Windows path, arguments, standard output, exit status,
#  packages expected by Windows path, with the names of their entries)
CASES = [
    ('no arguments', r'C:\work', {}, [], BANNER + USAGE, 0, {}),
    ('three arguments', r'C:\work', {r'C:\work\a.hhp': project()}, ['a', 'b', 'c'],
     BANNER + USAGE, 0, {}),
    ('proj: Compiled file not read without the extension', r'C:\work',
     {r'C:\work\proj.hhp': project('other'), r'C:\work\a.txt': b'abc'}, ['proj'],
     built(r'C:\work\proj.hhp', r'C:\work\proj.vesk'), 0, {r'C:\work\proj.vesk': [b'a.txt']}),
    ('proj.hhp with Compiled file out\\app', r'C:\work',
     {r'C:\work\proj.hhp': project(r'out\app'), r'C:\work\a.txt': b'abc',
      'C:\\work\\out\\': None}, ['proj.hhp'],
     built(r'C:\work\proj.hhp', r'C:\work\out\app.vesk'), 0,
     {r'C:\work\out\app.vesk': [b'a.txt']}),
    ('..\\proj.hhp from C:\\work\\sub, Compiled file bin\\app.vesk', r'C:\work\sub',
     {r'C:\work\proj.hhp': project(r'bin\app.vesk'), r'C:\work\a.txt': b'abc',
      'C:\\work\\bin\\': None, 'C:\\work\\sub\\': None}, [r'..\proj.hhp'],
     built(r'C:\work\proj.hhp', r'C:\work\bin\app.vesk'), 0,
     {r'C:\work\bin\app.vesk': [b'a.txt']}),
    ('proj.hhp without Compiled file: output is the project', r'C:\work',
     {r'C:\work\proj.hhp': project(), r'C:\work\a.txt': b'abc'}, ['proj.hhp'],
     compiling_only(r'C:\work\proj.hhp'), 1, {}),
    ('D:\\p\\proj, absolute without an extension', r'C:\work',
     {r'D:\p\proj.hhp': project('ignored'), r'D:\p\a.txt': b'abc'}, [r'D:\p\proj'],
     built(r'D:\p\proj.hhp', r'D:\p\proj.vesk'), 0, {r'D:\p\proj.vesk': [b'a.txt']}),
    ('Compiled file E:\\out\\app', r'C:\work',
     {r'C:\work\proj.hhp': project(r'E:\out\app'), r'C:\work\a.txt': b'abc',
      'E:\\out\\': None}, ['proj.hhp'],
     built(r'C:\work\proj.hhp', r'E:\out\app.vesk'), 0, {r'E:\out\app.vesk': [b'a.txt']}),
    ('Compiled file \\rooted\\app on the current drive', r'D:\p',
     {r'D:\p\proj.hhp': project(r'\rooted\app'), r'D:\p\a.txt': b'abc',
      'D:\\rooted\\': None}, ['proj.hhp'],
     built(r'D:\p\proj.hhp', r'\rooted\app.vesk'), 0, {r'D:\rooted\app.vesk': [b'a.txt']}),
    ('two arguments proj out', r'C:\work',
     {r'C:\work\proj.hhp': project('ignored'), r'C:\work\a.txt': b'abc'}, ['proj', 'out'],
     built(r'C:\work\proj.hhp', r'C:\work\out.vesk'), 0, {r'C:\work\out.vesk': [b'a.txt']}),
    ('two arguments D:\\p\\proj.hhp sub\\app.pkg', r'C:\work',
     {r'D:\p\proj.hhp': project('ignored'), r'D:\p\a.txt': b'abc', 'C:\\work\\sub\\': None},
     [r'D:\p\proj.hhp', r'sub\app.pkg'],
     built(r'D:\p\proj.hhp', r'C:\work\sub\app.pkg'), 0, {r'C:\work\sub\app.pkg': [b'a.txt']}),
    ('two arguments with dot segments', r'C:\work\sub',
     {r'C:\work\proj.hhp': project(), r'C:\work\a.txt': b'abc', 'C:\\work\\sub\\': None},
     [r'.\..\proj', r'..\sub\..\.\out'],
     built(r'C:\work\proj.hhp', r'C:\work\out.vesk'), 0, {r'C:\work\out.vesk': [b'a.txt']}),
    ('two equal arguments', r'C:\work',
     {r'C:\work\proj.hhp': project(), r'C:\work\a.txt': b'abc'}, ['proj.hhp', 'proj.hhp'],
     compiling_only(r'C:\work\proj.hhp'), 1, {}),
    ('output names the project in other letters', r'C:\work',
     {r'C:\work\proj.hhp': project(), r'C:\work\a.txt': b'abc'},
     ['proj.hhp', r'C:\WORK\PROJ.HHP'], compiling_only(r'C:\work\proj.hhp'), 1, {}),
    ('output names the project through another drive', r'C:\work',
     {r'D:\p\proj.hhp': project(), r'D:\p\a.txt': b'abc'},
     [r'D:\p\proj.hhp', '<D:\\p\\proj.hhp through Z:>'],
     compiling_only(r'D:\p\proj.hhp'), 1, {}),
    ('my.dir\\proj: a dot in the folder', r'C:\work',
     {r'C:\work\my.dir\proj.hhp': project('ignored'), r'C:\work\my.dir\a.txt': b'abc'},
     [r'my.dir\proj'], built(r'C:\work\my.dir\proj.hhp', r'C:\work\my.dir\proj.vesk'), 0,
     {r'C:\work\my.dir\proj.vesk': [b'a.txt']}),
    ('plan 2.0 final: a blank after the last dot', r'C:\work',
     {r'C:\work\plan 2.0 final.hhp': project(), r'C:\work\a.txt': b'abc'}, ['plan 2.0 final'],
     built(r'C:\work\plan 2.0 final.hhp', r'C:\work\plan 2.0 final.vesk'), 0,
     {r'C:\work\plan 2.0 final.vesk': [b'a.txt']}),
    ('a project that does not exist', r'C:\work', {'C:\\work\\': None}, ['proj'],
     compiling_only(r'C:\work\proj.hhp') + 'Unable to open input file\n', 1, {}),
    ('a FILES line naming the package ends the loop', r'C:\work',
     {r'C:\work\proj.hhp': project('out.vesk', ['a.txt', 'out.vesk', 'b.txt']),
      r'C:\work\a.txt': b'abc', r'C:\work\b.txt': b'never read'}, ['proj.hhp'],
     built(r'C:\work\proj.hhp', r'C:\work\out.vesk',
           lines='Error: failed to open file [out.vesk].\n'), 1,
     {r'C:\work\out.vesk': [b'a.txt']}),
    ('a FILES line naming the package in other letters, with progress', r'C:\work',
     {r'C:\work\proj.hhp': project('out', ['a.txt', r'.\OUT.VESK', 'b.txt'], progress=True),
      r'C:\work\a.txt': b'abc', r'C:\work\b.txt': b'never read'}, ['proj.hhp'],
     built(r'C:\work\proj.hhp', r'C:\work\out.vesk',
           lines='File: a.txt, 3 bytes ... 3 bytes.\n'
                 'File: .\\OUT.VESK - Error: failed to open file.\n'), 1,
     {r'C:\work\out.vesk': [b'a.txt']}),
    ('the project listed in its own FILES section is packed', r'C:\work',
     {r'C:\work\proj.hhp': project('out', ['proj.hhp'])}, ['proj.hhp'],
     None, 0, {r'C:\work\out.vesk': [b'proj.hhp']}),
    # Paths of MAX_PATH bytes and more are refused, never cut or overrun.
    ('an argument that makes the project path 260 bytes', r'C:\work', {'C:\\work\\': None},
     ['n' * 252], BANNER, 1, {}),
    ('a project path of 259 bytes gets no extension', r'C:\work',
     {'C:\\work\\' + 'n' * 251: project('out'), r'C:\work\a.txt': b'abc'}, ['n' * 251],
     built('C:\\work\\' + 'n' * 251, r'C:\work\out.vesk'), 0, {r'C:\work\out.vesk': [b'a.txt']}),
    ('a Compiled file that makes the package path 260 bytes', r'C:\work',
     {r'C:\work\proj.hhp': project('c' * 252), r'C:\work\a.txt': b'abc'}, ['proj.hhp'],
     BANNER, 1, {}),
    ('a FILES line of 260 bytes', r'C:\work',
     {r'C:\work\proj.hhp': project('out', ['a.txt', 'f' * 260, 'b.txt']),
      r'C:\work\a.txt': b'abc', r'C:\work\b.txt': b'never read'}, ['proj.hhp'],
     built(r'C:\work\proj.hhp', r'C:\work\out.vesk',
           lines='Error: failed to open file [%s].\n' % ('f' * 260)), 1,
     {r'C:\work\out.vesk': [b'a.txt']}),
    ('a FILES line that makes the source path 260 bytes', r'C:\work',
     {r'C:\work\proj.hhp': project('out', ['a.txt', 'f' * 252, 'b.txt']),
      r'C:\work\a.txt': b'abc', r'C:\work\b.txt': b'never read'}, ['proj.hhp'],
     built(r'C:\work\proj.hhp', r'C:\work\out.vesk',
           lines='Error: failed to open file [%s].\n' % ('f' * 252)), 1,
     {r'C:\work\out.vesk': [b'a.txt']}),
    ('a FILES line naming a device is refused', r'C:\work',
     {r'C:\work\proj.hhp': project('out', ['a.txt', 'NUL', 'b.txt']), r'C:\work\a.txt': b'abc',
      r'C:\work\b.txt': b'never read'}, ['proj.hhp'],
     built(r'C:\work\proj.hhp', r'C:\work\out.vesk',
           lines='Error: failed to open file [NUL].\n'), 1, {r'C:\work\out.vesk': [b'a.txt']}),
]


class Drives:
    def __init__(self, root):
        self.roots = {'C': os.path.join(winetest.drive_c()),
                      'D': os.path.join(root, 'd'), 'E': os.path.join(root, 'e')}
        winetest.map_drive('d', self.roots['D'])
        winetest.map_drive('e', self.roots['E'])

    def unix(self, windows_path):
        drive, rest = windows_path.split(':', 1)
        return self.roots[drive.upper()] + rest.replace('\\', '/')

    def reset(self):
        winetest.fresh(self.unix('C:\\work'))
        for letter in 'DE':
            winetest.fresh(self.roots[letter])


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: wine_paths.py <vesker.exe>')
    exe = sys.argv[1]
    failures = winetest.Failures()
    with tempfile.TemporaryDirectory(prefix='vesk-wine-paths-') as root:
        drives = Drives(root)
        for name, cwd, files, args, stdout, status, packages in CASES:
            drives.reset()
            for path, content in files.items():
                target = drives.unix(path)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                if content is not None:
                    with open(target, 'wb') as f:
                        f.write(content)
            os.makedirs(drives.unix(cwd), exist_ok=True)
            args = [('Z:' + drives.unix(a[1:-len(' through Z:>')]).replace('/', '\\'))
                    if a.startswith('<') else a for a in args]
            before = {p: open(drives.unix(p), 'rb').read()
                      for p, c in files.items() if c is not None}
            got_status, out, err, crlf = winetest.run_windows(exe, args, drives.unix(cwd))
            print('case: %s' % name)
            if stdout is not None:
                failures.expect(name + ': standard output', out, stdout)
            failures.expect(name + ': exit status', got_status, status)
            failures.check(name + ': lines end in CR LF', crlf)
            failures.check(name + ': standard error says why', (err != '') == (status != 0),
                           repr(err))
            for path, content in before.items():
                failures.expect(name + ': %s unchanged' % path, open(drives.unix(path),
                                                                     'rb').read(), content)
            made = sorted(p for top in (r'C:\work', 'D:', 'E:')
                          for d, _, fs in os.walk(drives.unix(top))
                          for p in (os.path.join(d, f) for f in fs)
                          if p.endswith(('.vesk', '.pkg')))
            failures.expect(name + ': packages made', made,
                            sorted(drives.unix(p) for p in packages))
            for path, names in packages.items():
                try:
                    _, _, entries = winetest.read_package(drives.unix(path))
                    failures.expect(name + ': entries', [e['name'] for e in entries], names)
                except (OSError, ValueError) as error:
                    failures.check(name + ': package', False, str(error))
    failures.exit(len(CASES))


if __name__ == '__main__':
    main()
