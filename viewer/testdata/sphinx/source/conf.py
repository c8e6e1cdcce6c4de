# Three pages with index entries: single, paired, several targets, a sub-entry and "see also".
project = "Garden"
extensions = ["sphinxcontrib.htmlhelp"]
htmlhelp_basename = "garden"
html_short_title = "Garden"
