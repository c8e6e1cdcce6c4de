#!/usr/bin/env bash
# The full-text search's benchmark (bench/search_bench.cpp) on two real manuals: the Doxygen
# manual of the libstdc++ headers (Debian's libstdc++-12-doc) and the Sphinx manual (sphinx-doc),
# each packed with vesk build first.
#
#   bench/search_bench.sh [options of vesk_search_bench, e.g. --threads 2 --limit 20]
#
# Installs what it lacks (the two manuals, SQLite's and Gumbo's headers), builds vesk and
# vesk_search_bench with the native preset (or in SEARCH_BENCH_BUILD, a folder configured
# already) and writes the projects, packages and caches under build/search-bench.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"

# shellcheck source=bench/lib/debian.sh
source "$repo/bench/lib/debian.sh"
install_missing libstdc++-12-doc sphinx-doc libsqlite3-dev libgumbo-dev

build=${SEARCH_BENCH_BUILD:-}
if [ -z "$build" ]; then
  cmake --preset native >/dev/null
  build=build/native
fi
cmake --build "$build" --target vesk vesk_search_bench >/dev/null

# A project of every file below each folder (linked into the project's folder as html, html2,
# ...), packed; prints the package's path.
pack() {
  local name=$1 topic=$2
  shift 2
  local dir="$repo/build/search-bench/$name" link=html number=1
  mkdir -p "$dir"
  {
    printf '[OPTIONS]\nCompiled file=%s.vesk\nDefault topic=html\\%s\n\n[FILES]\n' "$name" "$topic"
    for folder in "$@"; do
      ln -sfn "$folder" "$dir/$link"
      (cd "$folder" && find -L . -type f | sed "s|^\./||; s|/|\\\\|g; s|^|$link\\\\|" |
        LC_ALL=C sort)
      number=$((number + 1))
      link=html$number
    done
  } >"$dir/project.hhp"
  "$build/vesk/vesk" build "$dir/project.hhp" >/dev/null
  echo "$dir/$name.vesk"
}

echo "$(nproc) CPUs: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')," \
  "$(free -g | awk '/^Mem:/ {print $2}') GiB, Linux $(uname -r)"
doxygen=$(dirname "$(find -L /usr/share/doc/libstdc++-12-doc -name a08898.html -print -quit)")
"$build/bench/vesk_search_bench" "$(pack doxygen index.html "$doxygen")" "$@"
echo
# The same manual twice over, for a manual of twice its size (about 7,600 pages, 229 MiB).
"$build/bench/vesk_search_bench" "$(pack doxygen-twice index.html "$doxygen" "$doxygen")" "$@"
echo
"$build/bench/vesk_search_bench" "$(pack sphinx index.html /usr/share/doc/sphinx-doc/html)" "$@"
