# Sphinx's own manual, built from the sources Debian ships (sphinx-doc), for the viewer
# benchmark: run.sh copies this beside them as conf.py and builds it twice, once with the HTML
# help builder (the project vesk serve takes) and once with the html builder (Sphinx's own
# search page). Nothing here reaches the network: intersphinx has no mapping.
project = 'Sphinx'
extensions = ['sphinx.ext.autodoc', 'sphinx.ext.doctest', 'sphinx.ext.todo',
              'sphinx.ext.extlinks', 'sphinx.ext.viewcode',
              'sphinx.ext.intersphinx', 'sphinx.ext.napoleon', 'sphinxcontrib.htmlhelp']
root_doc = 'index'
htmlhelp_basename = 'sphinx'
extlinks = {'duref': ('https://docutils.sourceforge.io/docs/ref/rst/restructuredtext.html#%s', '%s'),
            'durole': ('https://docutils.sourceforge.io/docs/ref/rst/roles.html#%s', '%s'),
            'dudir': ('https://docutils.sourceforge.io/docs/ref/rst/directives.html#%s', '%s')}
autosummary_generate = False


def setup(app):
    # The object types of Sphinx's own conf.py, which its pages use.
    app.add_object_type('confval', 'confval', objname='configuration value',
                        indextemplate='pair: %s; configuration value')
    app.add_object_type('event', 'event', 'pair: %s; event')
    app.add_crossref_type('setuptools-confval', 'setuptools-confval')
