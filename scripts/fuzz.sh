#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) and runs each one.
# Usage: scripts/fuzz.sh [seconds per target]   (default 20; CI uses the default)
# The corpora grow in build/fuzz/corpus/<target>; seeds come from fuzz/seeds and from the
# example package. A crash fails the run and leaves its input in build/fuzz/crashes.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}

scripts/install-deps.sh fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

out=build/fuzz
mkdir -p "$out/crashes"
for target in ini_reader resolve_paths package_reader stub_text vesk_reader prepared_copy sitemap search; do
  mkdir -p "$out/corpus/$target"
  [ -d "fuzz/seeds/$target" ] && cp -n fuzz/seeds/$target/* "$out/corpus/$target/"
done
# Packages as the compiler writes them: the example, and one unfinished.
mkdir -p "$out/seed-site" examples/out
"$out/compiler/vesker" examples/site/site.hhp "$out/seed-site/site.vesk" >/dev/null
cp "$out/seed-site/site.vesk" "$out/corpus/package_reader/site.vesk"
head -c 40 "$out/seed-site/site.vesk" > "$out/corpus/package_reader/header-only"
cp "$out/seed-site/site.vesk" "$out/corpus/vesk_reader/site.vesk"
head -c 40 "$out/seed-site/site.vesk" > "$out/corpus/vesk_reader/header-only"
# Pages (a first byte 0) and a search index's cache (a first byte 1) of the example.
for page in examples/site/index.htm examples/site/pages/*.htm; do
  { printf '\0'; cat "$page"; } > "$out/corpus/search/page-$(basename "$page")"
done
# Contents and index files as Doxygen and Sphinx write them.
for file in viewer/testdata/doxygen/index.hh? viewer/testdata/sphinx/garden.hh?; do
  cp "$file" "$out/corpus/sitemap/$(basename "$(dirname "$file")")-$(basename "$file")"
done

: > "$out/summary.txt"
for target in ini_reader resolve_paths package_reader stub_text vesk_reader prepared_copy sitemap search; do
  log="$out/$target.log"
  # Memory is bounded as well: an input of 4 KiB may never make one allocation of more than
  # 64 MiB (the largest sound one, an entry or index inflated from 4 KiB, is about 4 MiB), nor
  # the process grow past 1 GiB.
  if ! "$out/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
      -malloc_limit_mb=64 -rss_limit_mb=1024 \
      -artifact_prefix="$out/crashes/$target-" "$out/corpus/$target" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz target $target failed; see $log" >&2
    exit 1
  fi
  runs=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$log" | tail -n 1)
  echo "$target: $runs(s), corpus $(ls "$out/corpus/$target" | wc -l) inputs" | tee -a "$out/summary.txt"
done
