#!/usr/bin/env bash
# Builds the 32-bit Windows programs (relcomp.exe, rellink.exe and the ovcore
# stand-in) with mingw-w64 and packs them with the user's guide into
# build/relay-target-win32.zip.
#   scripts/package-windows.sh            # build folder build/win32
#   BUILD_DIR=/path scripts/package-windows.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build/win32}
jobs=$(nproc 2>/dev/null || echo 2)

if ! command -v i686-w64-mingw32-g++-posix > /dev/null; then
  echo "i686-w64-mingw32-g++-posix is missing: scripts/setup.sh installs it (g++-mingw-w64-i686-posix)" >&2
  exit 1
fi

cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-win32.cmake" > "$build.configure.log" 2>&1 ||
  { cat "$build.configure.log" >&2; exit 1; }
cmake --build "$build" -j"$jobs" --target relcomp rellink ovcore
(cd "$build" && cpack -G ZIP -B "$build/package" > "$build/package.log") || { cat "$build/package.log" >&2; exit 1; }

mkdir -p "$top/build"
cp "$build/package/relay-target-win32.zip" "$top/build/"
echo "$top/build/relay-target-win32.zip"
