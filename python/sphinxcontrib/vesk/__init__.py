"""
    sphinxcontrib.vesk
    ~~~~~~~~~~~~~~~~~~

    Build a vesk package of Sphinx's htmlhelp output: ``sphinx-build -b vesk SRC OUT`` writes
    what the htmlhelp builder writes, then runs ``vesk build`` on the project it wrote and
    leaves ``OUT/<htmlhelp_basename>.vesk``.
"""

import os
import shutil
import subprocess
from os import path
from typing import Any, Dict, List, Optional

from sphinx.application import Sphinx
from sphinx.errors import SphinxError
from sphinx.util import logging, progress_message
from sphinx.util.osutil import relpath

from sphinxcontrib.htmlhelp import HTMLHelpBuilder

__version__ = '1.0'

logger = logging.getLogger(__name__)


class VeskError(SphinxError):
    category = 'vesk build failed'


class VeskBuilder(HTMLHelpBuilder):
    """The htmlhelp builder's output, packed by ``vesk build`` into one package."""
    name = 'vesk'
    epilog = ''  # build_package says where the package is

    @progress_message('writing project file')
    def build_project_file(self) -> None:
        """Write the .hhp as the htmlhelp builder does, listing every file a page may use.

        The htmlhelp builder lists only the pages and the files of _static that are not
        scripts. vesk packs exactly the files listed, so images (_images), downloads and
        scripts are listed too. The project is written in UTF-8, not in the language's code
        page, so that every name is one vesk finds and the one a browser asks for (vesk reads
        nothing else of the project that the code page could matter to).
        """
        basename = self.config.htmlhelp_basename
        own = {basename + suffix for suffix in ('.hhp', '.hhc', '.hhk', '.stp')}
        project_files = []  # type: List[str]
        for root, dirs, files in os.walk(self.outdir):
            # hidden entries (.buildinfo, .doctrees) and doctrees kept anywhere else inside
            dirs[:] = sorted(d for d in dirs if not d.startswith('.') and
                             path.join(root, d) != path.abspath(self.doctreedir))
            for fn in sorted(files):
                if fn.startswith('.'):
                    continue
                if root == self.outdir and (fn in own or fn.startswith(basename + '.vesk')):
                    continue  # the project files and the package, its cache and temporaries
                name = relpath(path.join(root, fn), self.outdir)
                project_files.append(name.replace(os.sep, '\\'))

        filename = path.join(self.outdir, basename + '.hhp')
        with open(filename, 'w', encoding='utf-8') as f:
            context = {
                'outname': basename,
                'title': self.config.html_title,
                'version': self.config.version,
                'project': self.config.project,
                'lcid': self.lcid,
                'master_doc': self.config.root_doc + self.out_suffix,
                'files': project_files,
            }
            f.write(self.render('project.hhp', context))

    def find_vesk(self) -> Optional[str]:
        if self.config.vesk_program:
            return self.config.vesk_program
        found = shutil.which('vesk')
        if found:
            return found
        # <prefix>/lib/python3/dist-packages/sphinxcontrib/vesk -> <prefix>/bin/vesk
        here = path.dirname(path.abspath(__file__))
        lib = path.dirname(path.dirname(path.dirname(path.dirname(here))))
        beside = path.join(path.dirname(lib), 'bin', 'vesk')
        if path.basename(lib) == 'lib' and os.access(beside, os.X_OK):
            return beside
        return None

    def build_package(self) -> None:
        basename = self.config.htmlhelp_basename
        project = path.join(self.outdir, basename + '.hhp')
        package = path.join(self.outdir, basename + '.vesk')
        vesk = self.find_vesk()
        if vesk is None:
            raise VeskError('vesk not found: install vesk, or set vesk_program in conf.py '
                            'to the vesk program')
        # OUTPUT is given, so the project's "Compiled file" does not matter.
        command = [vesk, 'build', project, package] + list(self.config.vesk_build_options)
        try:
            # vesk's messages in the order it wrote them: its output, then the failing line
            run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL, text=True, errors='replace')
        except OSError as exc:
            raise VeskError('cannot run %s: %s' % (vesk, exc)) from exc
        if run.returncode != 0:
            raise VeskError('%s exited with status %d:\n%s' %
                            (' '.join(command), run.returncode, run.stdout.rstrip()))
        logger.verbose(run.stdout.rstrip())
        logger.info('build succeeded, package: %s', relpath(package))


def build_package(app: Sphinx, exception: Optional[Exception]) -> None:
    # After the whole build, its finishing tasks included, and also when no page was out of
    # date (the package is rebuilt from the cache then, cheaply).
    if exception is None and isinstance(app.builder, VeskBuilder):
        app.builder.build_package()


def setup(app: Sphinx) -> Dict[str, Any]:
    app.setup_extension('sphinxcontrib.htmlhelp')
    app.add_builder(VeskBuilder)
    # Neither changes the pages: a new value must not make Sphinx read every page again.
    app.add_config_value('vesk_program', None, '', [str])
    app.add_config_value('vesk_build_options', [], '', [list])
    app.connect('build-finished', build_package)

    return {
        'version': __version__,
        'parallel_read_safe': True,
        'parallel_write_safe': True,
    }
