#!/usr/bin/env bash
# Installs what is missing, builds the native, win32 and win64 configurations
# and runs every test: the native unit and end-to-end tests, then the Windows
# tests of the win64 build under Wine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/setup.sh
echo "== format: the C++ sources as .clang-format writes them"
scripts/format.sh --check
scripts/build.sh native win32
# The Windows tests compare with the native programs and use the native virtual relay.
RELAY_WIN64_ARGS="-DRELCOMP_NATIVE=$top/build/native/relcomp -DRELAY_WIN32_BUILD=$top/build/win32 -DRELAYSIM_NATIVE=$top/build/native/tools/relaysim/relaysim" \
  scripts/build.sh win64

echo "== layers: no include up or across a layer, no circle of includes or calls"
python3 scripts/check_layers.py build/native
echo "== lint: clang-tidy's fault checks"
python3 scripts/lint.py build/native

echo "== native tests"
ctest --test-dir build/native --output-on-failure -j2

echo "== native tests under the address and undefined-behaviour sanitizers"
scripts/build.sh sanitize
ctest --test-dir build/sanitize --output-on-failure -j2

echo "== fuzzing, 12 s per target"
scripts/fuzz.sh all 12

echo "== Windows tests (win64 build under Wine)"
ctest --test-dir build/win64 --output-on-failure -j2
echo "== all tests passed"
