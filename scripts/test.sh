#!/usr/bin/env bash
# Installs what is missing, builds the native, win32 and win64 configurations
# and runs every test: the native unit and end-to-end tests, then the Windows
# tests of the win64 build under Wine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/setup.sh
scripts/build.sh native win32 win64

echo "== native tests"
ctest --test-dir build/native --output-on-failure -j2

echo "== Windows tests (win64 build under Wine)"
RELCOMP_NATIVE="$top/build/native/relcomp" RELAY_WIN32_BUILD="$top/build/win32" \
  ctest --test-dir build/win64 --output-on-failure -j2
echo "== all tests passed"
