#!/usr/bin/env bash
# The documentation viewer of vesk serve, against what readers of the same manuals use today:
# Sphinx's search page and Doxygen's search box, in headless Chromium.
#
#   bench/viewer/run.sh [--vesk PATH] [--work DIR] [measure.mjs options: --projects
#                       doxygen,sphinx --queries 200 --browser-queries 30 --seed 1]
#
# Installs what is missing (Debian: doxygen, python3-sphinx, python3-sphinxcontrib.htmlhelp,
# sphinx-doc, chromium, and nodejs and npm when there is no node or npm command; npm ci in
# bench/author_loop, whose puppeteer-core this uses, no browser download), builds vesk (a
# Release folder build/helper-viewer-bench of its own) unless --vesk names one, and prepares in
# the work folder (default /tmp/vesk-viewer-bench, kept between runs; a project is made again
# only when its configuration changed or its folder is gone):
#   doxygen/help    Doxygen on /usr/include/c++/12 with GENERATE_HTMLHELP: html/index.hhp
#   doxygen/search  the same with SEARCHENGINE (its search box and search/*.js) and no help
#   sphinx/src      Sphinx's manual from Debian's sources (rst/**.rst.txt as .rst, conf.py)
#   sphinx/help     sphinx -b htmlhelp: sphinx.hhp
#   sphinx/html     sphinx -b html: search.html and searchindex.js
# then runs measure.mjs, which writes WORK/results.md (and results.json) and prints it.
# Servers listen on 127.0.0.1 only; measure.mjs stops them and the browser however it ends.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
work=/tmp/vesk-viewer-bench
vesk=""
while [ $# -gt 0 ]; do
  case "$1" in
    --vesk) vesk=$(realpath "$2"); shift 2 ;;
    --work) work=$(realpath -m "$2"); shift 2 ;;
    *) break ;;
  esac
done

# shellcheck source=bench/lib/debian.sh
source "$here/../lib/debian.sh"
install_missing --node doxygen python3-sphinx python3-sphinxcontrib.htmlhelp sphinx-doc chromium

# puppeteer-core from the author's-loop benchmark's folder: one copy of it in the tree.
modules="$repo/bench/author_loop"
[ -d "$modules/node_modules/puppeteer-core" ] ||
  (cd "$modules" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)

if [ -z "$vesk" ]; then
  build="$repo/build/helper-viewer-bench"
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_TESTS=OFF \
    -DVESK_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" --target vesk -j 2
  vesk="$build/vesk/vesk"
fi
[ -x "$vesk" ] || { echo "no vesk at $vesk" >&2; exit 2; }

# Debian's Python, which has Sphinx: not a python3 that comes first on PATH.
python=/usr/bin/python3
mkdir -p "$work"

# A folder is made again when the stamp of what made it changed: DIR STAMP.
fresh() { [ -f "$1/.made" ] && [ "$(cat "$1/.made")" = "$2" ]; }
made() { echo "$2" >"$1/.made"; }
stamp_of() { cat "$@" | sha256sum | cut -c1-16; }

doxygen_run() {  # FOLDER SETTINGS...: Doxygen with the committed Doxyfile and these lines after it
  local folder=$1
  shift
  local stamp
  stamp=$(printf '%s\n' "$(doxygen --version)" "$@" | stamp_of "$here/Doxyfile" -)
  fresh "$folder" "$stamp" && return
  echo "doxygen: $folder" >&2
  rm -rf "$folder"
  mkdir -p "$folder"
  local started=$SECONDS
  { cat "$here/Doxyfile"; echo "OUTPUT_DIRECTORY = $folder"; printf '%s\n' "$@"; } |
    doxygen - >"$folder/doxygen.log" 2>&1
  echo "doxygen: $folder in $((SECONDS - started)) s" >&2
  made "$folder" "$stamp"
}
doxygen_run "$work/doxygen/help" "GENERATE_HTMLHELP = YES" "SEARCHENGINE = NO"
doxygen_run "$work/doxygen/search" "GENERATE_HTMLHELP = NO" "SEARCHENGINE = YES" \
  "SERVER_BASED_SEARCH = NO"
[ -f "$work/doxygen/help/html/index.hhp" ] || { echo "doxygen wrote no index.hhp" >&2; exit 2; }
# Doxygen lists its formulas' images (form_N.png) whether or not it could make them, which needs
# LaTeX; vesk's build stops at a listed file that is missing. bench.hhp is index.hhp without
# the files Doxygen did not write.
(
  cd "$work/doxygen/help/html"
  dropped=0
  while IFS= read -r line; do
    line=${line%$'\r'}
    case "$line" in \[*) section=$line ;; esac
    if [ "${section:-}" = "[FILES]" ] && [ -n "$line" ] && [ "${line:0:1}" != "[" ] &&
      [ ! -e "${line//\\//}" ]; then
      dropped=$((dropped + 1))
      continue
    fi
    printf '%s\n' "$line"
  done <index.hhp >bench.hhp
  [ "$dropped" -eq 0 ] || echo "doxygen: bench.hhp leaves out $dropped listed files Doxygen did not write" >&2
)
[ -f "$work/doxygen/search/html/search/search.js" ] || { echo "doxygen wrote no search.js" >&2; exit 2; }

sources=/usr/share/doc/sphinx-doc/rst/
[ -d "$sources" ] || { echo "no Sphinx sources at $sources" >&2; exit 2; }
sphinx_src="$work/sphinx/src"
stamp=$(find -L "$sources" -name '*.rst.txt' -printf '%P %s\n' | sort | stamp_of "$here/sphinx_conf.py" -)
if ! fresh "$sphinx_src" "$stamp"; then
  rm -rf "$work/sphinx"
  mkdir -p "$sphinx_src"
  (cd "$sources" && find -L . -name '*.rst.txt' -printf '%P\n') | while read -r rel; do
    mkdir -p "$sphinx_src/$(dirname "$rel")"
    cp "$sources/$rel" "$sphinx_src/${rel%.txt}"
  done
  cp "$here/sphinx_conf.py" "$sphinx_src/conf.py"
  made "$sphinx_src" "$stamp"
fi
sphinx_run() {  # BUILDER FOLDER
  local folder="$work/sphinx/$2"
  fresh "$folder" "$stamp" && return
  echo "sphinx -b $1: $folder" >&2
  rm -rf "$folder" "$work/sphinx/doctrees-$2"
  mkdir -p "$folder"
  local started=$SECONDS
  # Its sources lack files they include (AUTHORS, CHANGES): warnings, not failures.
  "$python" -m sphinx -b "$1" -q -d "$work/sphinx/doctrees-$2" "$sphinx_src" "$folder" \
    >"$work/sphinx/$2.log" 2>&1
  echo "sphinx -b $1: $folder in $((SECONDS - started)) s" >&2
  made "$folder" "$stamp"
}
sphinx_run htmlhelp help
sphinx_run html html
[ -f "$work/sphinx/help/sphinx.hhp" ] || { echo "sphinx wrote no sphinx.hhp" >&2; exit 2; }
[ -f "$work/sphinx/html/searchindex.js" ] || { echo "sphinx wrote no searchindex.js" >&2; exit 2; }

echo "vesk: $vesk ($(cd "$repo" && git describe --always --dirty)); $(uptime)" >&2
node "$here/measure.mjs" --work "$work" --vesk "$vesk" "$@"
echo "written to $work/results.md" >&2
