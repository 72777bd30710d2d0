"""scripts/setup.sh against stand-ins of dpkg-query, sudo and apt-get: a
package manager's lock held by another process is waited for, a bounded time,
instead of failing the set-up at once; any other failure still fails it."""
import os
import re
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(HERE, "..", ".."))
SETUP = os.path.join(SOURCE_DIR, "scripts", "setup.sh")
TIMEOUT_S = 60

# Nothing is installed; sudo runs the command as it is.
DPKG_QUERY = "#!/bin/sh\nexit 1\n"
SUDO = "#!/bin/sh\nexec \"$@\"\n"
# Records each call; the first $LOCKED calls find the lock held, and with
# $BROKEN every call fails otherwise.
APT_GET = """#!/bin/sh
echo "$*" >> "$CALLS"
count=$(wc -l < "$CALLS")
if [ "$count" -le "${LOCKED:-0}" ]; then
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
  exit 100
fi
if [ -n "${BROKEN:-}" ]; then
  echo "E: Unable to locate package $BROKEN" >&2
  exit 100
fi
exit 0
"""


class SetupWaitsForTheLock(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="setup-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        stubs = os.path.join(self.folder, "bin")
        os.makedirs(stubs)
        for name, text in (("dpkg-query", DPKG_QUERY), ("sudo", SUDO), ("apt-get", APT_GET)):
            path = os.path.join(stubs, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, stat.S_IRWXU)
        self.calls = os.path.join(self.folder, "calls")
        self.env = dict(os.environ, PATH=stubs + os.pathsep + os.environ["PATH"], CALLS=self.calls)

    def run_setup(self, **env):
        started = time.monotonic()
        result = subprocess.run(["bash", SETUP, "--native-only"], env=dict(self.env, **env), stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=TIMEOUT_S)
        calls = []
        if os.path.exists(self.calls):
            with open(self.calls) as f:
                calls = f.read().splitlines()
        # apt-get waits for dpkg's lock itself, as long as the set-up has left.
        waits = [re.match(r"-o DPkg::Lock::Timeout=(\d+) ", call) for call in calls]
        self.assertTrue(all(waits), calls)
        self.assertTrue(all(int(w.group(1)) <= int(env.get("RELAY_SETUP_LOCK_WAIT", "600")) for w in waits), calls)
        calls = [call[w.end():] for call, w in zip(calls, waits)]
        return result.returncode, result.stderr.decode(), calls, time.monotonic() - started

    def test_lock_held_for_a_while_is_waited_for(self):
        code, err, calls, _ = self.run_setup(LOCKED="2")
        self.assertEqual(code, 0, err)
        install = "install -y --no-install-recommends cmake make g++ python3 file googletest libgtest-dev libgmock-dev"
        self.assertEqual(calls, ["update -q"] * 3 + [install])
        self.assertIn("another process holds the package manager's lock; waiting for it", err)

    def test_lock_held_too_long_fails_after_the_wait(self):
        code, err, calls, took = self.run_setup(LOCKED="1000", RELAY_SETUP_LOCK_WAIT="3")
        self.assertEqual(code, 100)
        self.assertIn("still holds the package manager's lock after 3 s", err)
        self.assertTrue(all(call == "update -q" for call in calls), calls)
        self.assertGreaterEqual(took, 3)
        self.assertLess(took, 30)

    def test_other_failures_fail_at_once(self):
        code, err, calls, _ = self.run_setup(BROKEN="cmake")
        self.assertEqual(code, 100)
        self.assertEqual(calls, ["update -q"])
        self.assertIn("Unable to locate package cmake", err)


if __name__ == "__main__":
    unittest.main()
