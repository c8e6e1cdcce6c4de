#!/usr/bin/env bash
# Builds vesker and compiles the bundled example site into examples/out/site.vesk.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh native
cmake --preset native >/dev/null
cmake --build --preset native --target vesker -j "$(nproc)"

mkdir -p examples/out
echo "+ build/native/compiler/vesker examples/site/site.hhp"
build/native/compiler/vesker examples/site/site.hhp
ls -l examples/out/site.vesk
