#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# checks) and runs each for the given time on its corpus, seeded from the
# example projects and the fixtures.
#
#   scripts/fuzz.sh TARGET SECONDS    one target (relcomp_fuzz, link_fuzz,
#                                     download_fuzz, online_fuzz, options_fuzz)
#   scripts/fuzz.sh all SECONDS       every target, one after the other
#
# FUZZ_BUILD (default build/fuzz) is the build folder; the corpus grows in
# $FUZZ_BUILD/corpus/<target> from run to run, and a finding leaves its input
# in $FUZZ_BUILD/findings/. Exits non-zero when a target found anything.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
targets_all=(relcomp_fuzz link_fuzz download_fuzz online_fuzz options_fuzz)

if [ $# -ne 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 TARGET|all SECONDS" >&2
  exit 2
fi
if [ "$1" = all ]; then
  targets=("${targets_all[@]}")
else
  targets=("$1")
fi
seconds=$2
build=${FUZZ_BUILD:-$top/build/fuzz}
jobs=${FUZZ_BUILD_JOBS:-2}

command -v clang++ > /dev/null || "$top/scripts/setup.sh"
mkdir -p "$build"
log="$build/configure.log"
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DRELAY_SANITIZE=ON -DRELAY_FUZZ=ON \
  -DRELAY_TESTS=OFF -DRELAY_TOOLS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$log" 2>&1 || { cat "$log"; exit 1; }
nice cmake --build "$build" -j"$jobs" --target "${targets[@]}" > "$build/build.log" 2>&1 || { tail -40 "$build/build.log"; exit 1; }

seeds="$build/seeds"
rm -rf "$seeds"
python3 "$top/fuzz/make_seeds.py" "$seeds"
mkdir -p "$build/findings"

# Stop on the first report; leak checks stay on (the release of every store
# is part of what is tested).
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  options=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=8192
           -print_final_stats=1 -artifact_prefix="$build/findings/$target-")
  [ "$target" = relcomp_fuzz ] && options+=(-dict="$top/fuzz/relcomp.dict")
  echo "== $target for ${seconds}s"
  if ! nice "$build/fuzz/$target" "${options[@]}" "$corpus" "$seeds/$target" > "$build/$target.log" 2>&1; then
    status=1
    echo "!! $target found something: see $build/$target.log and $build/findings/"
    grep -E 'ERROR|runtime error|fuzz finding|SUMMARY' "$build/$target.log" | head -5 || true
  fi
  grep -E 'stat::number_of_executed_units|cov:' "$build/$target.log" | tail -2 || true
done
exit $status
