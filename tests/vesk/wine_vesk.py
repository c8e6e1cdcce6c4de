"""The Windows vesk under Wine: info, list, verify, extract and cat on a package, and build.

    wine_vesk.py <vesk.exe> <tests/wine folder> [<prepared launcher copy>]

Runs inside a Wine prefix of its own (tests/wine/with-prefix.sh). The package is
tests/wine/app.vesk, whose figures are fixed; a hand-made package with names that Windows must
not follow (a parent folder, a drive, a device name) checks that extraction stays in its folder.
vesk build makes a project of 1,200 pages, then rebuilds it after an edit and unchanged: each
package is the one a build from scratch makes, and the index is taken up from its checkpoints.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'windows'))
import winetest  # noqa: E402

LIST = ('size  stored  method   name\n'
        ' 242     170  deflate  index.htm\n'
        '  96      73  deflate  pages\\about.htm\n'
        '  17      17  stored   style.css\n'
        ' 355     260           3 entries\n')


def make_package(entries):
    """A package of stored entries, written field by field."""
    data, index = b'', b'[FILES]\0' + b'index.htm'.ljust(260, b'\0')
    for name, body in entries:
        index += struct.pack('<QQQHHI', len(body), 40 + len(data), len(body), 0, len(name), 0)
        index += name
        data += body
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    stored_index = compressor.compress(index) + compressor.flush()
    header = struct.pack('<4sIIIQIIII', b'PGCF', 0x00010004, 40, 0, 40 + len(data),
                         len(entries), len(index), len(stored_index), 0)
    return header + data + stored_index


def run(exe, args, cwd):
    """Runs vesk.exe; returns status, stdout bytes (unchanged), stderr text."""
    result = subprocess.run(['wine', exe] + args, cwd=cwd, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=300)
    return result.returncode, result.stdout, result.stderr.decode('latin-1')


def text(out):
    return out.decode('latin-1').replace('\r\n', '\n')


def index_compressed(err):
    """From --stats: how many bytes of the index were compressed, and of how many."""
    words = err.split(' of the index')[0].split()
    return int(words[-1]), int(err.split("index's ")[1].split()[0])


def build_checks(exe, work, checks):
    site = os.path.join(work, 'site')
    lines = ''
    for i in range(1200):
        folder = os.path.join(site, 's%d' % (i // 100))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, 'page%d.htm' % i), 'w') as f:
            f.write('<html><body><p>page %d</p>%s</body></html>\n' % (i, 'text ' * (i % 50)))
        lines += 's%d\\page%d.htm\r\n' % (i // 100, i)
    with open(os.path.join(site, 'p.hhp'), 'w') as f:
        f.write('[FILES]\r\n' + lines)

    def build(output, *flags):
        return run(exe, ['build', 'p.hhp', output, '--stats'] + list(flags), site)

    def package(name):
        with open(os.path.join(site, name), 'rb') as f:
            return f.read()

    status, _, err = build('out.vesk', '-j', '2')
    checks.expect('build', status, 0)
    checks.check('build states', os.path.exists(os.path.join(site, 'out.vesk.cache.states')), err)
    with open(os.path.join(site, 's6', 'page600.htm'), 'a') as f:
        f.write('<p>an edit in the middle</p>\n')
    for what in ('after an edit', 'unchanged'):
        status, _, err = build('out.vesk', '-j', '2')
        checks.expect('rebuild ' + what, status, 0)
        compressed, size = index_compressed(err)
        most = size // 2 + 16384 if what == 'after an edit' else 16384
        checks.check('rebuild %s compresses %d of %d index bytes' % (what, compressed, size),
                     0 < size and compressed <= most, err)
        status, _, err = build('full.vesk', '--no-cache')
        checks.expect('full build ' + what, status, 0)
        checks.check('rebuild %s gives the full build\'s bytes' % what,
                     package('out.vesk') == package('full.vesk'))


def main():
    exe, wine_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    prepared = sys.argv[3] if len(sys.argv) > 3 else ''
    checks = winetest.Failures()
    work = tempfile.mkdtemp(prefix='vesk-wine-')
    try:
        shutil.copy(os.path.join(wine_dir, 'app.vesk'), os.path.join(work, 'app.vesk'))
        status, out, err = run(exe, ['info', 'app.vesk'], work)
        checks.expect('info status', (status, err), (0, ''))
        checks.check('info state', 'state:              complete\n' in text(out), text(out))
        checks.check('info total', 'total stored size:  260 bytes\n' in text(out), text(out))

        status, out, err = run(exe, ['list', 'app.vesk'], work)
        checks.expect('list', (status, text(out), err), (0, LIST, ''))
        checks.expect('list lines end in CR LF', out.count(b'\r\n'), out.count(b'\n'))

        status, out, err = run(exe, ['verify', 'app.vesk', '--json'], work)
        checks.expect('verify --json', (status, err), (0, ''))
        checks.check('verify --json faults', '"faults": []' in text(out), text(out))

        # Binary-safe: the stored entry's bytes come out unchanged, without CR added.
        status, out, err = run(exe, ['cat', 'app.vesk', 'PAGES/ABOUT.HTM'], work)
        with open(os.path.join(wine_dir, 'app', 'pages', 'about.htm'), 'rb') as f:
            checks.expect('cat', (status, out, err), (0, f.read(), ''))

        status, out, err = run(exe, ['extract', 'app.vesk', '-C', 'out\\site'], work)
        checks.expect('extract', (status, out, err), (0, b'', ''))
        for name in ('index.htm', 'pages/about.htm', 'style.css'):
            with open(os.path.join(wine_dir, 'app', name), 'rb') as a, \
                    open(os.path.join(work, 'out', 'site', name), 'rb') as b:
                checks.expect('extracted ' + name, b.read(), a.read())
        status, out, err = run(exe, ['extract', 'app.vesk', '-C', 'out\\site'], work)
        checks.expect('extract again refuses to replace', (status, err.count('\n')), (1, 3))
        status, out, err = run(exe, ['extract', 'app.vesk', '-C', 'out\\site', '--force'], work)
        checks.expect('extract --force', (status, err), (0, ''))

        hostile = [(b'..\\up.txt', b'x'), (b'C:\\drive.txt', b'x'), (b'c:rel.txt', b'x'),
                   (b'\\abs.txt', b'x'), (b'con.txt', b'x'), (b'a\\b:stream', b'x'),
                   (b'a\\..\\..\\up2.txt', b'x'), (b'html\\..\\top.css', b'top'),
                   (b'a\\b.htm', b'b')]
        with open(os.path.join(work, 'hostile.vesk'), 'wb') as f:
            f.write(make_package(hostile))
        os.makedirs(os.path.join(work, 'box'))
        status, out, err = run(exe, ['extract', '..\\hostile.vesk'], os.path.join(work, 'box'))
        checks.expect('hostile extract', (status, err.count('\n')), (1, 7))
        found = sorted(os.path.relpath(os.path.join(root, name), work)
                       for root, _, names in os.walk(work) for name in names)
        checks.expect('nothing outside the folder', found,
                      ['app.vesk', 'box/a/b.htm', 'box/top.css', 'hostile.vesk',
                       'out/site/index.htm', 'out/site/pages/about.htm', 'out/site/style.css'])
        checks.check('no file on drive C', not os.path.exists(
            os.path.join(winetest.drive_c(), 'drive.txt')))

        status, out, err = run(exe, ['info', 'missing.vesk'], work)
        checks.expect('missing package', (status, out, err.count('\n')), (2, b'', 1))

        build_checks(exe, work, checks)

        if prepared:
            shutil.copy(prepared, os.path.join(work, 'app.exe'))
            status, out, err = run(exe, ['list', 'app.exe'], work)
            checks.expect('list of a prepared launcher copy', (status, text(out), err),
                          (0, LIST, ''))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    checks.exit(1)


if __name__ == '__main__':
    main()
