#!/usr/bin/env bash
# Makes the contents and index files that viewer/sitemap_test.cc reads, as the generators write
# them: Doxygen's (GENERATE_HTMLHELP) from doxygen/source into doxygen/, Sphinx's (its htmlhelp
# builder) from sphinx/source into sphinx/. Needs Debian's doxygen, python3-sphinx and
# python3-sphinxcontrib.htmlhelp; Sphinx runs on Debian's own Python, where those live.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd doxygen/source && VESK_DOXYGEN_OUT="$work/doxygen" doxygen Doxyfile)
cp "$work/doxygen/html/index.hhc" "$work/doxygen/html/index.hhk" doxygen/

/usr/bin/python3 -m sphinx -q -b htmlhelp sphinx/source "$work/sphinx"
# The contents file's GENERATOR line names no generator of ours and nothing reads it.
sed '/<meta name="GENERATOR"/d' "$work/sphinx/garden.hhc" > sphinx/garden.hhc
cp "$work/sphinx/garden.hhk" sphinx/
