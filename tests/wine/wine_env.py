#!/usr/bin/env python3
"""Runs Windows programs of the win64 build under Wine for the tests.

The Wine prefix lives inside the build tree and is made once (wineboot takes
a few seconds); a lock file keeps parallel first runs from racing. Programs
run without a display unless a window must be seen, then under xvfb-run.

Used as a module by the tests, and from ctest:
    wine_env.py prepare            make the prefix
    wine_env.py run TEST_MODULE    run one test module; exit code 77 when
                                   every test in it was skipped
"""
import fcntl
import os
import shutil
import subprocess
import sys
import unittest

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
BOOT_TIMEOUT = 300
SKIPPED_EXIT = 77


def build_dir():
    """The win64 build directory that the tests belong to."""
    path = os.environ.get("WINE_BUILD_DIR")
    if not path:
        raise RuntimeError("WINE_BUILD_DIR is not set (run the tests through ctest)")
    return path


def prefix_dir():
    return os.environ.get("RELAY_WINEPREFIX") or os.path.join(build_dir(), "wineprefix")


def wine_environment(extra=None):
    env = dict(os.environ)
    env["WINEPREFIX"] = prefix_dir()
    env["WINEDEBUG"] = "-all"
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    # English unless a test asks for another language.
    env["LANG"] = "en_US.UTF-8"
    env.pop("LC_ALL", None)
    env.pop("LC_MESSAGES", None)
    env.pop("DISPLAY", None)
    if extra:
        env.update(extra)
    return env


def prepare():
    """Makes the prefix once; safe to call from parallel tests."""
    prefix = prefix_dir()
    marker = os.path.join(prefix, ".relay-ready")
    os.makedirs(os.path.dirname(prefix) or ".", exist_ok=True)
    with open(prefix + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(marker):
            return
        if os.path.exists(prefix):
            shutil.rmtree(prefix)  # left half-made by an interrupted run
        env = wine_environment()
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, timeout=BOOT_TIMEOUT, check=True)
        subprocess.run([WINE, "wineboot", "-i"], env=env, **quiet)
        # Without a display the X11 driver cannot load and top-level windows
        # fail; the null driver behind it lets them be made all the same.
        # Under xvfb-run the X11 driver comes first and windows are seen.
        subprocess.run([WINE, "reg", "add", "HKCU\\Software\\Wine\\Drivers", "/v",
                        "Graphics", "/d", "x11,null", "/f"], env=env, **quiet)
        subprocess.run([WINESERVER, "-w"], env=env, timeout=BOOT_TIMEOUT, check=True)
        with open(marker, "w") as f:
            f.write("ready\n")


def win_path(path):
    """The Windows form of a Linux path (drive Z: is the root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def signed_exit(code):
    """Wine hands on the low 8 bits of the exit code: 255 is -1."""
    return code - 256 if code > 127 else code


def run(args, timeout=120, display=False, env=None, stdin=subprocess.DEVNULL, cwd=None):
    """Runs args[0] (a Windows program) with args[1:] under wine64. Returns
    the CompletedProcess with stdout and stderr as bytes."""
    prepare()
    command = [WINE] + list(args)
    if display:
        command = ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24"] + command
    return subprocess.run(command, env=wine_environment(env), stdin=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout, cwd=cwd)


def program(variable):
    """The path of a built program named by an environment variable; the
    programs of this build must be there."""
    path = os.environ.get(variable)
    if not path or not os.path.isfile(path):
        raise RuntimeError("%s does not name a built program: %r" % (variable, path))
    return path


def run_module(name):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    suite = unittest.defaultTestLoader.loadTestsFromName(name)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        return SKIPPED_EXIT
    return 0


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "prepare":
        prepare()
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "run":
        return run_module(sys.argv[2])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
