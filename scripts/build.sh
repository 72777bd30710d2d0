#!/usr/bin/env bash
# Builds the configurations named on the command line (default: all three)
# under build/: native (g++), win32 (the 32-bit release), win64 (for Wine).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
configs=("$@")
[ ${#configs[@]} -gt 0 ] || configs=(native win32 win64)

for config in "${configs[@]}"; do
  args=()
  case "$config" in
    native) args=(-DCMAKE_EXPORT_COMPILE_COMMANDS=ON) ;;   # for scripts/lint.py
    win32) args=(-DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-win32.cmake") ;;
    win64) args=(-DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-win64.cmake" ${RELAY_WIN64_ARGS:-}) ;;
    sanitize) args=(-DRELAY_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
    *) echo "unknown configuration: $config" >&2; exit 2 ;;
  esac
  echo "== building $config"
  mkdir -p "$top/build"
  log="$top/build/configure-$config.log"
  cmake -S "$top" -B "$top/build/$config" "${args[@]}" > "$log" 2>&1 || { cat "$log"; exit 1; }
  cmake --build "$top/build/$config" -j"$jobs"
done
