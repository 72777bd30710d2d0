#!/usr/bin/env bash
# Writes every C++ source of the repository as .clang-format says;
# with --check, changes nothing and fails on the first file that differs.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  clang-format --dry-run --Werror "${files[@]}"
  echo "format: ${#files[@]} files as .clang-format writes them"
else
  clang-format -i "${files[@]}"
fi
