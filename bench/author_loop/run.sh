#!/usr/bin/env bash
# The author's loop, edit to page: vesk serve PROJECT.hhp against live-server and browser-sync,
# in headless Chromium, on the Sphinx documentation and on the libstdc++ API's Doxygen pages.
#
#   bench/author_loop/run.sh [--vesk PATH] [measure.mjs options: --rounds 15 --projects
#                            sphinx,doxygen --servers vesk,live-server,... --write rename|plain]
#
# Installs what is missing (Debian: sphinx-doc, libstdc++-12-doc, chromium, and nodejs and npm
# when there is no node or npm command; npm ci
# here, no browser download), builds vesk (build/native with its preset when that folder exists,
# else a Release folder build/helper-bench of its own), copies each documentation folder once per
# server under build/bench/author-loop/PROJECT/ with a project.hhp listing every file in vesk's
# copy (/usr/share is only read), runs measure.mjs, prints its tables and writes them to
# build/bench/author-loop/results.md (every round in results.json, the servers' output in logs/).
# Servers listen on 127.0.0.1 only; measure.mjs stops them and the browser however it ends.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
work="$repo/build/bench/author-loop"
vesk=""
if [ "${1:-}" = "--vesk" ]; then
  vesk=$(realpath "$2")
  shift 2
fi

# shellcheck source=bench/lib/debian.sh
source "$here/../lib/debian.sh"
install_missing --node sphinx-doc libstdc++-12-doc chromium

(cd "$here" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)

if [ -z "$vesk" ]; then
  if [ -d "$repo/build/native" ]; then
    (cd "$repo" && cmake --preset native >/dev/null && cmake --build --preset native --target vesk)
    vesk="$repo/build/native/vesk/vesk"
  else
    cmake -S "$repo" -B "$repo/build/helper-bench" -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_BENCH=OFF >/dev/null
    cmake --build "$repo/build/helper-bench" --target vesk -j 2
    vesk="$repo/build/helper-bench/vesk/vesk"
  fi
fi
[ -x "$vesk" ] || { echo "no vesk at $vesk" >&2; exit 2; }

# The packages' folders: found, not assumed (Debian has moved them before).
find_folder() {  # FILE ROOT...: the folder of the first FILE found under the ROOTs, links followed
  local file=$1
  shift
  find -L "$@" -name "$file" -type f 2>/dev/null | head -1 | xargs -r dirname
}
sphinx=$(find_folder sphinx13.css /usr/share/doc/sphinx-doc)
sphinx=${sphinx%/_static}
doxygen=$(find_folder doxygen.css /usr/share/doc/libstdc++-12-doc /usr/share/doc/gcc-12-base)
[ -f "$sphinx/usage/quickstart.html" ] || { echo "no Sphinx HTML found under /usr/share/doc/sphinx-doc" >&2; exit 2; }
[ -f "$doxygen/a08898.html" ] || { echo "no libstdc++ Doxygen pages found" >&2; exit 2; }

servers=vesk,live-server,live-server-default,browser-sync
mkdir -p "$work"
node "$here/prepare.mjs" "$sphinx" "$work/sphinx" ${servers//,/ }
node "$here/prepare.mjs" "$doxygen" "$work/doxygen" ${servers//,/ }

echo "vesk: $vesk ($(cd "$repo" && git describe --always --dirty)); $(uptime)" >&2
node "$here/measure.mjs" --work "$work" --vesk "$vesk" --out "$work" --servers "$servers" "$@"
echo "written to $work/results.md" >&2
