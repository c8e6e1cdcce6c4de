#!/usr/bin/python3
"""The POSIX profile reader against the Windows profile functions under Wine.

  ini_differential.py <native ini_probe> <ini_probe.exe>

Writes a set of small project texts, asks both probes the same questions about them
(GetPrivateProfileStringA and GetPrivateProfileSectionA on Windows, the POSIX reader here)
and fails on every answer that differs. Runs inside a Wine prefix (WINEPREFIX set).
"""
import os
import subprocess
import sys
import tempfile

OPT = 'OPTIONS'
FILES = 'FILES'


def s(key, room=260, fallback='(default)', section=OPT):
    return ('string', section, key, fallback, room)


def sec(room=1024, section=FILES):
    return ('section', section, room)


def utf16le(text):
    return b'\xff\xfe' + text.encode('utf-16-le')


def utf16be(text):
    return b'\xfe\xff' + text.encode('utf-16-be')


LONG_FILES = b'[FILES]\r\n' + b''.join(b'folder\\page%03d.htm\r\n' % i for i in range(80))

# (file, content, queries). A file named None in a query list is never written.
CASES = [
    ('plain.hhp',
     b'[OPTIONS]\r\nCompiled file=out\\app.vesk\r\nDefault topic=index.htm\r\n'
     b'Display compile progress=Yes\r\n[FILES]\r\nindex.htm\r\ncss\\site.css\r\n',
     [s('Compiled file'), s('Default topic'), s('Display compile progress', 64), s('Missing'),
      s('Compiled file', section='FILES'), sec(), sec(section='Nothing')]),
    ('case.hhp', b'[options]\ncompiled FILE = out \n[files]\nA.htm\n',
     [s('Compiled file'), s('COMPILED FILE'), sec()]),
    ('lf.hhp', b'[OPTIONS]\nCompiled file=lf only\n[FILES]\na\nb\n',
     [s('Compiled file'), sec()]),
    ('cr.hhp', b'[OPTIONS]\rCompiled file=cr only\rNext=1\r[FILES]\ra\rb\r',
     [s('Compiled file'), s('Next'), sec()]),
    ('mixed.hhp', b'[OPTIONS]\rCompiled file=mixed\r\nNext=2\n[FILES]\ra\rb\nc\r\n\rd',
     [s('Compiled file'), s('Next'), sec()]),
    ('blanks.hhp',
     b'  \t[OPTIONS]  \r\n  Compiled file\t=\t x y \t\r\n\r\n   \r\n'
     b'Default topic =   \r\n[FILES]\r\n   spaced name.htm   \r\n\t\r\n  tab\there  \r\n',
     [s('Compiled file'), s('Default topic'), sec()]),
    ('quotes.hhp',
     b'[OPTIONS]\nDQ="double quoted"\nSQ=\'single\'\nEmptyQ=""\nOne="\nThree="""\n'
     b'Open="open only\nMixed="mixed\'\nInner=a "b" c\nSpaced=  " padded "  \n'
     b'Close=closed only"\n[FILES]\n"quoted.htm"\n\'single.htm\'\na="b"\n',
     [s(k) for k in ('DQ', 'SQ', 'EmptyQ', 'One', 'Three', 'Open', 'Mixed', 'Inner', 'Spaced',
                     'Close')] + [sec()]),
    ('cut.hhp',
     b'[OPTIONS]\nDisplay compile progress=yes please\nQ="abcdef"\nS=\'abcdef\'\nV=abcdef\n',
     [s('Display compile progress', 4), s('Display compile progress', 1),
      s('Display compile progress', 2), s('Q', 4), s('Q', 6), s('Q', 7), s('Q', 8), s('Q', 9),
      s('S', 7), s('V', 6), s('V', 7), s('Missing', 3, 'default.htm'),
      s('Missing', 12, 'default.htm'), s('Missing', 11, 'default.htm')]),
    ('repeat.hhp',
     b'[OPTIONS]\nCompiled file=first\nCompiled file=second\n[FILES]\none.htm\n'
     b'[OPTIONS]\nCompiled file=third\nDefault topic=later.htm\n[FILES]\ntwo.htm\n',
     [s('Compiled file'), s('Default topic'), sec()]),
    ('comments.hhp',
     b'; leading comment\n[OPTIONS]\n;Compiled file=commented\n  ; Default topic=x\n'
     b'Default topic=page.htm ; not a comment\n#Hash=1\n[FILES]\n;skip.htm\n  ;skip too\n'
     b'keep.htm\n# hash.htm\n',
     [s('Compiled file'), s('Default topic'), s('#Hash'), sec()]),
    ('equals.hhp',
     b'[OPTIONS]\nCompiled file=a=b\n=orphan\n[FILES]\na = b.htm\nc==d\n=value\n = spaced\n'
     b'key=\nplain.htm\n=\n',
     [s('Compiled file'), s(''), sec()]),
    ('brackets.hhp',
     b'[OPTIONS] trailing]\nCompiled file=last bracket\n[OPTIONS\nDefault topic=no bracket\n'
     b'[FILES]junk\nafter.htm\n[ FILES ]\nblank.htm\n[]\nempty.htm\n[FILES\nnot.htm\n',
     [s('Compiled file', section='OPTIONS] trailing'), s('Compiled file'),
      s('Default topic'), s('Default topic', section='OPTIONS] trailing'), sec(),
      sec(section=' FILES '), sec(section='')]),
    ('spaced.hhp',
     b'[My Files]\na.htm\n[  Padded  ]\nb.htm\n[Tab\tName]\nc.htm\n',
     [sec(section='My Files'), sec(section='my files'), sec(section='Padded'),
      sec(section='  Padded  '), sec(section='Tab\tName')]),
    ('bom8.hhp', b'\xef\xbb\xbf[OPTIONS]\r\nCompiled file=bom8\r\n[FILES]\r\na.htm\r\n',
     [s('Compiled file'), sec()]),
    ('bom16le.hhp', utf16le('[OPTIONS]\r\nCompiled file=bom16\r\n[FILES]\r\na.htm\r\nb c\r\n'),
     [s('Compiled file'), sec()]),
    ('bom16be.hhp', utf16be('[OPTIONS]\r\nCompiled file=bom16be\r\n[FILES]\r\na.htm\r\n'),
     [s('Compiled file'), sec()]),
    ('nobom16.hhp', '[OPTIONS]\r\nCompiled file=x\r\n'.encode('utf-16-le'),
     [s('Compiled file')]),
    ('high.hhp', b'[OPTIONS]\nCompiled file=caf\xe9\\\xe0 la carte\n[FILES]\n\xfcber.htm\n',
     [s('Compiled file'), sec()]),
    ('nbsp.hhp', b'[OPTIONS]\nCompiled file=\xa0nbsp\xa0\n[FILES]\n\xa0a.htm\xa0\n',
     [s('Compiled file'), sec()]),
    ('ctrlz.hhp', b'[OPTIONS]\nCompiled file=x\x1a\n[FILES]\na.htm\x1a\n\x1a',
     [s('Compiled file'), sec()]),
    ('nulbyte.hhp', b'[OPTIONS]\nCompiled file=be\x00fore\n[FILES]\na\x00b.htm\nc.htm\n',
     [s('Compiled file'), sec()]),
    ('nulbyte2.hhp', b'[OPTIONS]\n\x00=v\nA\x00x=1\n[FILES]\n\x00\n\x00x\nc\n\x00=v\n\x00\x00',
     [s(''), s('A'), sec()]),
    ('unnamed.hhp', b'[FILES]\n=one\n=two\n  =three\na\n=four\n[OPTIONS]\n=x\nK=1\n',
     [sec(), s(''), s('K')]),
    ('fallback.hhp', b'[OPTIONS]\nA=1\n',
     [s('Missing', fallback='dflt  '), s('Missing', fallback='   '), s('Missing', fallback='"q"'),
      s('Missing', fallback="'"), s('  A  '), s('A', section=' OPTIONS ')]),
    ('noeol.hhp', b'[OPTIONS]\nCompiled file=no end', [s('Compiled file')]),
    ('empty.hhp', b'', [s('Compiled file'), sec()]),
    ('onlykeys.hhp', b'Compiled file=outside\n[FILES]\n',
     [s('Compiled file'), s('Compiled file', section=''), sec()]),
    ('room.hhp', b'[FILES]\naaaa\nbbbb\ncccc\n',
     [sec(r) for r in (2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 1024)]),
    ('long.hhp', LONG_FILES,
     [sec(1024), sec(2048), sec(1600), sec(len(LONG_FILES) - 9 - 80 + 1),
      sec(len(LONG_FILES) - 9 - 80 + 2), sec(len(LONG_FILES) - 9 - 80 + 3)]),
    ('longvalue.hhp',
     b'[OPTIONS]\nCompiled file=' + b'v' * 300 + b'\nDefault topic="' + b't' * 258 + b'"\n'
     b'Display compile progress=' + b'y' * 70 + b'\n[FILES]\n' + b'n' * 1100 + b'\nz\n',
     [s('Compiled file'), s('Default topic'), s('Display compile progress', 64),
      sec(1024), sec(2048)]),
]

# Queries on files that do not exist.
MISSING = [('missing.hhp', [s('Compiled file'), s('Default topic', 260, 'default.htm'),
                            sec()])]


def escape(text):
    out = []
    for c in text.encode('latin-1'):
        out.append(chr(c) if 0x20 <= c < 0x7f and c not in (0x5c, 0x09) else '\\x%02X' % c)
    return ''.join(out)


def write_queries(folder):
    lines, labels = [], []
    for name, content, queries in CASES:
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(content)
    for name, _, queries in CASES + [(n, None, q) for n, q in MISSING]:
        for q in queries:
            lines.append('\t'.join([q[0], name] + [escape(str(x)) for x in q[1:]]))
            labels.append('%s: %r' % (name, q))
    path = os.path.join(folder, 'queries.txt')
    with open(path, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    return path, labels


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=300)
    if result.returncode != 0:
        sys.exit('%s failed (%d): %s' % (command[0], result.returncode,
                                         result.stderr.decode(errors='replace')))
    return result.stdout.decode('latin-1').replace('\r\n', '\n').splitlines()


def main():
    if len(sys.argv) != 3 or 'WINEPREFIX' not in os.environ:
        sys.exit('usage (inside a Wine prefix): ini_differential.py <ini_probe> <ini_probe.exe>')
    native, windows = sys.argv[1:]
    with tempfile.TemporaryDirectory(prefix='vesk-ini-') as folder:
        queries, labels = write_queries(folder)
        posix = run([native, folder + '/', queries])
        win_folder = 'Z:' + folder.replace('/', '\\') + '\\'
        wine = run(['wine', windows, win_folder, 'Z:' + queries.replace('/', '\\')])
    if len(posix) != len(labels) or len(wine) != len(labels):
        sys.exit('expected %d answers, got %d (POSIX) and %d (Wine)'
                 % (len(labels), len(posix), len(wine)))
    differences = 0
    for label, mine, theirs in zip(labels, posix, wine):
        if mine != theirs:
            differences += 1
            print('DIFFERS %s\n  POSIX: %s\n  Wine:  %s' % (label, mine, theirs))
        elif os.environ.get('VESK_VERBOSE'):
            print('same    %s\n         %s' % (label, mine))
    print('%d of %d answers differ' % (differences, len(labels)))
    return 1 if differences else 0


if __name__ == '__main__':
    sys.exit(main())
