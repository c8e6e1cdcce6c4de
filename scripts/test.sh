#!/usr/bin/env bash
# Installs what is missing, builds the Linux programs and both Windows images, and runs every
# test: unit and end-to-end tests natively, the Windows images under Wine and statically, the
# native tests again under AddressSanitizer and UBSan, and each fuzz target briefly.
# Pass --quick to skip the tests labelled "large" (a package of over 4 GiB).
set -euo pipefail
cd "$(dirname "$0")/.."

ctest_args=()
[ "${1:-}" = "--quick" ] && ctest_args+=(--label-exclude large)

scripts/install-deps.sh all
jobs=$(nproc)
for preset in win32 win64 native sanitize; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
echo "== tests"
ctest --preset native -j "$jobs" "${ctest_args[@]}"
echo "== the native tests again, with AddressSanitizer and UBSan"
ctest --preset sanitize -j "$jobs"
echo "== vesk build's tests with ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"
echo "== short fuzz runs"
scripts/fuzz.sh 20
