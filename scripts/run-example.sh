#!/usr/bin/env bash
# Builds vesker, compiles the bundled example site into examples/out/site.vesk, and builds the
# example's prepared launcher copy, build/win32/examples/site.exe, which carries that package.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh windows
cmake --preset native >/dev/null
cmake --build --preset native --target vesker -j "$(nproc)"

mkdir -p examples/out
echo "+ build/native/compiler/vesker examples/site/site.hhp"
build/native/compiler/vesker examples/site/site.hhp
ls -l examples/out/site.vesk

# The launcher for 32-bit Windows with the package as its RCDATA 1 (stub/PreparedStub.cmake).
cmake --preset win32 -DVESK_EXAMPLE_PACKAGE="$PWD/examples/out/site.vesk" >/dev/null
cmake --build --preset win32 --target veskstub_example -j "$(nproc)"
ls -l build/win32/examples/site.exe
