#!/usr/bin/env bash
# Two builds of vesker and vesk build compared in turn, on the corpora of bench/run.sh: the
# fair comparison on a shared machine, where runs a minute apart meet other neighbours.
#
#   bench/compare.sh BEFORE AFTER [ROUNDS] [CORPORA]
#
# BEFORE and AFTER are native build folders (each with compiler/vesker and vesk/vesk); ROUNDS
# defaults to 5, CORPORA to "web binary empty tiny-quarter" (written by bench/run.sh under
# build/bench/full/corpus). Each round runs, for each build, vesker and `vesk build -j 2
# --no-cache`, and prints the median CPU seconds (user + system) and wall seconds per program.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
before=$(cd "$1" && pwd)
after=$(cd "$2" && pwd)
rounds=${3:-5}
corpora=${4:-web binary empty tiny-quarter}
root=$repo/build/bench/full/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for corpus in $corpora; do
  [ -f "$root/$corpus/project.hhp" ] || { echo "no corpus $corpus: run bench/run.sh first" >&2; exit 2; }
  for round in $(seq "$rounds"); do
    for side in before after; do
      build=$before
      [ $side = after ] && build=$after
      /usr/bin/time -f "$corpus $side vesker %U %S %e" -a -o "$work/times" \
        "$build/compiler/vesker" "$root/$corpus/project.hhp" "$work/$side.vesk" >/dev/null
      /usr/bin/time -f "$corpus $side vesk-build-j2 %U %S %e" -a -o "$work/times" \
        "$build/vesk/vesk" build "$root/$corpus/project.hhp" "$work/$side-build.vesk" \
        --no-cache -j 2 >/dev/null
    done
  done
done

python3 - "$work/times" <<'PY'
import collections, statistics, sys
runs = collections.defaultdict(list)
for line in open(sys.argv[1]):
    corpus, side, program, user, system, wall = line.split()
    runs[(corpus, program, side)].append((float(user) + float(system), float(wall)))
print("| corpus | program | CPU before | CPU after | wall before | wall after |")
print("|---|---|---:|---:|---:|---:|")
for corpus, program in dict.fromkeys((c, p) for c, p, _ in runs):
    b, a = runs[(corpus, program, "before")], runs[(corpus, program, "after")]
    med = lambda xs, i: statistics.median(x[i] for x in xs)
    print(f"| {corpus} | {program} | {med(b, 0):.2f} | {med(a, 0):.2f} | {med(b, 1):.2f} | {med(a, 1):.2f} |")
PY
