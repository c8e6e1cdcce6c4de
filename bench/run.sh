#!/usr/bin/env bash
# The benchmark: vesker against the floor (bench/floor.cpp) and the peers on each corpus.
#
#   bench/run.sh [--quick] [options of bench/measure.py, e.g. --rounds 7 --corpora web,tiny]
#
# Installs what it lacks (Debian packages: the native build's, zip, p7zip-full, python3),
# builds vesker, vesk and the benchmark's programs with the native preset, writes the corpora under
# build/bench/<full|quick>/corpus (once; they are the same bytes on every machine) and prints
# the table, which also goes to build/bench/<full|quick>/out/results.md. --quick uses smaller
# corpora (a quarter of the bytes and of the files); both sizes run at least five rounds.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"

mode=full
if [ "${1:-}" = "--quick" ]; then
  mode=quick
  shift
fi

"$repo/scripts/install-deps.sh" native
# shellcheck source=bench/lib/debian.sh
source "$repo/bench/lib/debian.sh"
install_missing zip p7zip-full python3

cmake --preset native >/dev/null
cmake --build --preset native --target vesker vesk vesk_floor vesk_inflate_floor \
  vesk_make_corpus vesk_spawn >/dev/null

bench="$repo/build/bench/$mode"
quick_flag=()
[ "$mode" = quick ] && quick_flag=(--quick)
build/native/bench/vesk_make_corpus "$bench/corpus" "${quick_flag[@]}"

echo "$(nproc) CPUs: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')," \
  "$(free -g | awk '/^Mem:/ {print $2}') GiB, Linux $(uname -r)" >&2
python3 bench/measure.py --root "$bench/corpus" --out "$bench/out" \
  --vesker build/native/compiler/vesker --floor build/native/bench/vesk_floor \
  --spawn build/native/bench/vesk_spawn --vesk build/native/vesk/vesk \
  --inflate-floor build/native/bench/vesk_inflate_floor "$@"
# vesk build against vesker on the same corpora (bench/measure_build.py).
cmake --build --preset native --target vesk >/dev/null
python3 bench/measure_build.py --root "$bench/corpus" --out "$bench/out" \
  --vesker build/native/compiler/vesker --vesk build/native/vesk/vesk \
  --spawn build/native/bench/vesk_spawn "$@"
