#!/usr/bin/env bash
# Measures how vesker's time and peak memory grow with hostile projects, and checks it for
# leaks under valgrind. Prints a table for docs/reliability.md. Needs a native build.
set -euo pipefail
cd "$(dirname "$0")/.."
vesker=$PWD/build/native/compiler/vesker
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
: > e

measure() {  # name, project text on stdin
  cat > "$1.hhp"
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f '%M' -o rss "$vesker" "$1.hhp" "$1.vesk" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  printf '| %-28s | %9d | %8.2f | %8d |\n' "$1" "$(stat -c %s "$1.hhp")" \
    "$(awk "BEGIN { print $end - $start }")" "$(tail -n 1 rss)"
}

lines() { printf '[FILES]\n'; seq "$1" | sed 's/.*/e/'; }
long_line() { printf '[FILES]\ne\n'; head -c "$1" /dev/zero | tr '\0' x; printf '\ne\n'; }

echo '| project                      | bytes     | wall (s) | RSS (KB) |'
echo '|------------------------------|-----------|----------|----------|'
for n in 50000 100000 200000; do lines $n | measure "lines-$n"; done
for mb in 2 5 10; do long_line $((mb << 20)) | measure "line-${mb}MB"; done
head -c $((1 << 20)) /dev/urandom | measure "garbage-1MB"
head -c $((8 << 20)) /dev/urandom | measure "garbage-8MB"

echo
printf '[OPTIONS]\nDisplay compile progress=yes\n[FILES]\ne\nmissing\n' > leak.hhp
valgrind --leak-check=full --errors-for-leak-kinds=all --error-exitcode=9 \
  "$vesker" "$OLDPWD/examples/site/site.hhp" site.vesk >/dev/null 2>valgrind.log &&
  echo "valgrind, example site: $(grep -E 'ERROR SUMMARY|All heap blocks' valgrind.log | sed 's/==[0-9]*== //' | tr '\n' ' ')"
valgrind --leak-check=full --errors-for-leak-kinds=all --error-exitcode=9 \
  "$vesker" leak.hhp leak.vesk >/dev/null 2>valgrind.log ||
  echo "valgrind, failing build: $(grep -E 'ERROR SUMMARY|All heap blocks' valgrind.log | sed 's/==[0-9]*== //' | tr '\n' ' ')"
