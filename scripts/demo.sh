#!/usr/bin/env bash
# The whole chain on Linux, without hardware: compiles the example project,
# starts the virtual relay, lets rellink download the program and run it, and
# reads and writes its variables through the ovcore stand-in.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/setup.sh --native-only
# Only the four programs of the chain, in a build folder of their own.
B="$top/build/demo"
mkdir -p build
{ cmake -S "$top" -B "$B" -DRELAY_TESTS=OFF &&
  cmake --build "$B" -j"$(nproc 2>/dev/null || echo 2)" --target relcomp rellink relaysim ovcore; } \
  > build/demo-build.log 2>&1 || { cat build/demo-build.log; exit 1; }

project=$(mktemp -d "${TMPDIR:-/tmp}/relay-demo.XXXXXX")
cp -r examples/online_demo/. "$project/"
echo "== relcomp: compiling $project"
"$B/relcomp" "/PROJECTPATH=$project"
echo "== listing"
cat "$project/BIN/ZUZOV2/_MAIN.LAP"

echo "== relaysim: a virtual relay on a pseudo-terminal"
"$B/tools/relaysim/relaysim" --seed-timer-table --idle-exit 60 --control "$project/relay.ctl" \
  --trace "$project/link.trace" > "$project/relay.out" &
relay=$!
trap 'kill $relay 2>/dev/null || true' EXIT
while [ ! -s "$project/relay.out" ]; do sleep 0.1; done
pty=$(head -1 "$project/relay.out")
echo "   on $pty; input I1 on, counter C1 at 42"
printf 'input 1 1\ncounter 1 42\n' > "$project/relay.ctl"

# What the environment asks of the relay once the program is loaded.
printf '%s\n' 'read I 1' 'read C 1' 'write O 1 1' 'read O 1' 'run' 'read 2 11' \
  'write T 1 1500' 'read 8 1' 'stop' 'name O 1' > "$project/requests"

echo "== rellink: connect, download, then serve the requests"
status=0
RELLINK_PORT1="$pty" OVCORE_SCRIPT="$project/requests" OVCORE_LOG="$project/ovcore.log" \
  "$B/link/rellink" "/PROJECTPATH=$project" "/PROJECTNAME=Demo" "/CONNECTOPTION=1" < /dev/null || status=$?
echo "== rellink exit code $status (128: the environment ended the service normally)"
echo "== the environment's requests and the relay's answers"
grep -E '^(result|name) ' "$project/ovcore.log"
echo "== project, trace and logs kept in $project"
[ "$status" -eq 128 ]
