#!/usr/bin/env bash
# Compiles the example project and shows what the compiler produced.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/setup.sh --native-only
scripts/build.sh native > /dev/null

project=$(mktemp -d "${TMPDIR:-/tmp}/relay-demo.XXXXXX")
cp -r examples/default_model/. "$project/"
echo "== relcomp /PROJECTPATH=$project"
status=0
build/native/relcomp "/PROJECTPATH=$project" || status=$?
echo "== exit code $status"
out="$project/BIN/ZUZOV2"
for f in _MAIN.LAP _MAIN.DBG; do
  [ -f "$out/$f" ] && { echo "== $f"; cat "$out/$f"; }
done
for f in _MAIN.BIN _MAIN.K; do
  [ -f "$out/$f" ] && { echo "== $f"; od -A x -t x1z "$out/$f" | head -20; }
done
echo "== project kept in $project"
exit $status
