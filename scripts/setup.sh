#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
# When another process holds the package manager's lock (an unattended upgrade,
# another set-up), it waits for it up to RELAY_SETUP_LOCK_WAIT seconds
# (default 600) instead of failing at once.
set -euo pipefail

packages=(cmake make g++ python3 file googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev clang-format clang-tidy
          g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64 xvfb xauth xdotool
          imagemagick socat)
if [ "${1:-}" = "--native-only" ]; then
  packages=(cmake make g++ python3 file googletest libgtest-dev libgmock-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

lock_wait=${RELAY_SETUP_LOCK_WAIT:-600}
lock_pause=2
# Microseconds: bash's SECONDS counts whole seconds from a start within one,
# so a deadline on it could end the wait up to a second early.
now_us() { local t=${EPOCHREALTIME/[.,]/}; echo $((10#$t)); }
deadline=$(($(now_us) + lock_wait * 1000000))
seconds_left() { local left=$((deadline - $(now_us))); [ "$left" -gt 0 ] || left=0; echo $(((left + 999999) / 1000000)); }

# apt-get waits for dpkg's lock itself (DPkg::Lock::Timeout); the lock of the
# package lists, which update takes, it does not wait for everywhere: a run
# that found a lock held is tried again until the deadline.
apt_get() {
  local errors status left
  errors=$(mktemp)
  while :; do
    left=$(seconds_left)
    status=0
    LC_ALL=C $sudo apt-get -o DPkg::Lock::Timeout="$left" "$@" 2> "$errors" || status=$?
    cat "$errors" >&2
    if [ "$status" -eq 0 ] || ! grep -q "Could not get lock" "$errors"; then
      rm -f "$errors"
      return "$status"
    fi
    if [ "$(seconds_left)" -eq 0 ]; then
      rm -f "$errors"
      echo "setup.sh: another process still holds the package manager's lock after ${lock_wait} s" \
           "(RELAY_SETUP_LOCK_WAIT); try again when it is done" >&2
      return "$status"
    fi
    echo "setup.sh: another process holds the package manager's lock; waiting for it" \
         "(at most $(seconds_left) s more)" >&2
    sleep "$lock_pause"
  done
}

apt_get update -q
DEBIAN_FRONTEND=noninteractive apt_get install -y --no-install-recommends "${missing[@]}"
