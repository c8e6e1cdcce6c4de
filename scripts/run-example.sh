#!/usr/bin/env bash
# Builds vesker and vesk, compiles the bundled example site into examples/out/site.vesk,
# verifies it, and builds the example's prepared launcher copy, build/win32/examples/site.exe,
# which carries that package.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh windows
cmake --preset native >/dev/null
cmake --build --preset native --target vesker vesk -j "$(nproc)"

mkdir -p examples/out
echo "+ build/native/compiler/vesker examples/site/site.hhp"
build/native/compiler/vesker examples/site/site.hhp
ls -l examples/out/site.vesk
echo "+ build/native/vesk/vesk verify examples/out/site.vesk"
build/native/vesk/vesk verify examples/out/site.vesk

# The launcher for 32-bit Windows, and a copy of it that carries the package as its RCDATA 1.
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target veskstub -j "$(nproc)"
mkdir -p build/win32/examples
echo "+ build/native/vesk/vesk bind examples/out/site.vesk -o build/win32/examples/site.exe ..."
build/native/vesk/vesk bind examples/out/site.vesk -o build/win32/examples/site.exe \
  --stub build/win32/stub/veskstub.exe --force --name site --version 1.0.0.0 \
  --description "Harbour Lights Ferry" --company "Harbour Lights Ferry" \
  --copyright "Copyright (C) 2026 Harbour Lights Ferry" --product "Harbour Lights Ferry Timetables"
ls -l build/win32/examples/site.exe
