"""Helpers of the Wine tests of rellink's Windows side: the UI probe, a
virtual display with xdotool, the virtual relay on a COM port of the Wine
prefix, a project folder, and rellink started with an exact command line
(standalone, or under hostsim).

Programs: LINK_UI_PROBE, RELLINK_EXE and OVCORE_DLL name the win64 build's
probe, rellink.exe and ovcore.dll (by default where the build puts them);
RELAYSIM names the native relaysim (by default build/native of the source
tree). A test that needs a program that is not there is skipped.
"""
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import relaysim_fixture
import wine_env

SCREEN = (1024, 768)
WAIT_S = 30
WINDOW_WAIT_S = 60   # a first window under a loaded Wine has taken over 30 s
COM_PORTS = 4
MODULE_CAPTION = "ZUZOV2 dialogue module"      # string 21, English
FIXTURE = "sr3b261bd"                           # compiled project of the fixtures
FIXTURE_MODEL = "SR3B261BD"
FIXTURE_FIRMWARE = 4                             # its $FIRMWARE=
# rellink's test aids, for runs that neither watch a connection drag on nor
# need the stop watch to ask while it connects (it asks every 100 ms, and
# the "Connected" pause is what gives it the time to).
TEST_TIMING = {"RELLINK_TEST_BYTE_TIMEOUT_MS": str(relaysim_fixture.TEST_BYTE_TIMEOUT_MS),
               "RELLINK_TEST_PAUSE_MS": str(relaysim_fixture.TEST_PAUSE_MS)}


# --- programs ---------------------------------------------------------------------------

def _built(variable, *default):
    path = os.environ.get(variable) or os.path.join(wine_env.build_dir(), *default)
    return path if os.path.isfile(path) else None


def probe_path():
    return _built("LINK_UI_PROBE", "tests", "wine", "link_ui_probe.exe")


def rellink_path():
    return _built("RELLINK_EXE", "link", "rellink.exe")


def ovcore_path():
    return _built("OVCORE_DLL", "tools", "ovcore", "ovcore.dll")


def hostsim_path():
    path = os.environ.get("HOSTSIM")
    return path if path and os.path.isfile(path) else None


def relaysim_path():
    path = os.environ.get("RELAYSIM") or os.path.join(os.environ.get("SOURCE_DIR", ""), "build", "native",
                                                      "tools", "relaysim", "relaysim")
    return path if os.path.isfile(path) else None


def need(**paths):
    """Skips the test when one of the programs is not built."""
    missing = [name for name, path in paths.items() if not path]
    if missing:
        raise unittest.SkipTest("not built: " + ", ".join(missing))


# --- the probe --------------------------------------------------------------------------

def hex_text(text):
    return text.encode("cp1252").hex() if isinstance(text, str) else text.hex()


class Facts:
    """The probe's "name value..." lines; values of one name in order."""

    def __init__(self, output):
        self.lines = output.decode("ascii", "replace").splitlines()

    def all(self, name):
        values = []
        for line in self.lines:
            if line == name or line.startswith(name + " "):
                values.append(line[len(name) + 1:])
        return values

    def get(self, name):
        values = self.all(name)
        if len(values) != 1:
            raise AssertionError("%s: %r in %r" % (name, values, self.lines))
        return values[0]

    def int(self, name, base=10):
        return int(self.get(name), base)

    def ints(self, name):
        return [int(v) for v in self.get(name).split()]

    def text(self, name):
        """A text that the probe wrote as hex of its ANSI bytes."""
        return bytes.fromhex(self.get(name)).decode("cp1252")

    def has(self, line):
        return line in self.lines


def run_probe(*args, display=None, language=None, timeout=120):
    """Runs the probe to its end (on display when given): (exit code, Facts,
    stderr)."""
    env = {"LC_ALL": language} if language else None
    done = wine_env.run([probe_path()] + list(args), timeout=timeout, env=env, display=display)
    return done.returncode, Facts(done.stdout), done.stderr


def start_probe(*args, display=None, language=None, env=None):
    """Starts the probe in the background; finish() waits for it."""
    extra = dict(env or {})
    if language:
        extra["LC_ALL"] = language
    return wine_env.start([probe_path()] + list(args), env=extra, display=display)


def finish(process, timeout=WAIT_S * 3):
    """Waits for a background program: (exit code, Facts, stderr)."""
    code, out, err = wine_env.finish(process, timeout=timeout)
    return code, Facts(out), err


def exit_code(code):
    """Wine hands on the low 8 bits; 255 is -1, and 128 stays 128."""
    code &= 0xFF
    return -1 if code == 255 else code


def mul_div(value, numerator, denominator):
    """MulDiv of positive values: rounded half up."""
    return (value * numerator * 2 + denominator) // (2 * denominator)


# --- display ----------------------------------------------------------------------------

class Display(wine_env.VirtualDisplay):
    """A virtual display session of the harness (its own Wine prefix, one
    session at a time), with xdotool on it."""

    def __enter__(self):
        global _display_slot
        super().__enter__()
        _display_slot = self.slot
        return self

    @property
    def name(self):
        return self.display

    def xdotool(self, *args, check=True):
        done = self._x(["xdotool"] + [str(a) for a in args], WAIT_S)
        if check and done.returncode != 0:
            raise AssertionError("xdotool %r: %r" % (args, done.stderr))
        return done.stdout.decode()

    def find(self, title, timeout=WINDOW_WAIT_S, gone=None):
        """The X window whose name is title exactly; waits for it. gone: a
        process that, when it ends first, makes the wait fail at once."""
        pattern = "^%s$" % re.escape(title)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.xdotool("search", "--name", pattern, check=False).split()
            if found:
                return found[0]
            if gone is not None and gone.poll() is not None:
                raise AssertionError("the program ended (%d) before %r appeared" % (gone.returncode, title))
            time.sleep(0.1)
        shot = screenshot_path("no-window.png")
        self.screenshot(shot)
        raise AssertionError("no window %r within %d s (screen: %s)" % (title, timeout, shot))

    def geometry(self, window):
        """x, y, width, height of an X window (its client area under Wine
        without a window manager)."""
        out = self.xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def click(self, x, y, button=1):
        self.xdotool("mousemove", x, y, "click", button)
        time.sleep(0.3)

    def key(self, window, *keys):
        self.xdotool("windowfocus", window)
        self.xdotool("key", *keys)
        time.sleep(0.3)

    def screenshot(self, path, window=None):
        self._x(["import", "-window", window or "root", path], WAIT_S)

    def colours(self, window):
        """{0xRRGGBB: count} of the pixels of an X window."""
        data = self._x(["import", "-window", window, "-depth", "8", "rgb:-"], WAIT_S).stdout
        counts = {}
        for i in range(0, len(data) - 2, 3):
            colour = data[i] << 16 | data[i + 1] << 8 | data[i + 2]
            counts[colour] = counts.get(colour, 0) + 1
        return counts

    def wine(self, *args, check=True):
        """A Wine command (reg, wineserver's programs) in the display's prefix."""
        done = subprocess.run([wine_env.WINE] + list(args), env=wine_env.wine_environment(prefix=self.prefix),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=120)
        if check and done.returncode != 0:
            raise AssertionError("wine %r: %r" % (args, done.stderr))
        return done


def open_display(test):
    """A display session for one test, ended after it."""
    display = Display()
    display.__enter__()
    test.addCleanup(display.__exit__, None, None, None)
    return display


def screenshot_path(name):
    """Screenshots are kept in the build tree for a person to look at."""
    folder = os.path.join(wine_env.build_dir(), "screenshots")
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name)


# --- COM ports and the virtual relay -----------------------------------------------------

# The display prefix of this process's last display session: each has COM
# links of its own, since two sessions may run side by side.
_display_slot = 0


def com_link(port):
    """The path that Wine's COMn stands for in the test prefix; relaysim makes
    it a link to its terminal while it runs."""
    if _display_slot == 0:
        return os.path.join(wine_env.build_dir(), "wine-com%d" % port)
    return os.path.join(wine_env.build_dir(), "wine-display-%d-com%d" % (_display_slot + 1, port))


def reg_file_values(display, file_name, key):
    """{value name (lower case): text} of a key as the prefix's registry file
    holds it, None when the key is not there. Read only while no Wine server
    runs for the prefix (at the start of a display session), when the file
    is what the server last wrote."""
    path = os.path.join(display.prefix, file_name)
    wanted = "[" + key.replace("\\", "\\\\").lower() + "]"
    values, inside = None, False
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                inside = line.split("] ")[0].lower() + "]" == wanted or line.lower() == wanted
                if inside:
                    values = {}
            elif inside and line.startswith('"') and '"="' in line:
                name, text = line[1:-1].split('"="', 1)
                values[name.lower()] = text.replace("\\\\", "\\")
    return values


def reg_query(display, key, value):
    """The type and data of a registry value as "reg query" shows them, or
    None when it is not there."""
    done = display.wine("reg", "query", key, "/v", value, check=False)
    if done.returncode != 0:
        return None
    for line in done.stdout.decode("ascii", "replace").splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[0].lower() == value.lower():
            return parts[1], " ".join(parts[2:])
    return None


USER_KEY = "HKCU\\Software\\VOSK\\ORVAN7\\target19"


def user_key(display, values=None):
    """The user's settings key: removed (values None), or made with these
    REG_DWORD values (an empty dict makes the key alone)."""
    # Read from the registry file first: a "reg" run costs seconds.
    if getattr(display, "user_key_written", False) or \
            reg_file_values(display, "user.reg", "Software\\VOSK\\ORVAN7\\target19") is not None:
        display.wine("reg", "delete", "HKCU\\Software\\VOSK", "/f", check=False)
    display.user_key_written = values is not None
    if values is None:
        return
    display.wine("reg", "add", USER_KEY, "/f")
    for name, value in values.items():
        display.wine("reg", "add", USER_KEY, "/v", name, "/t", "REG_DWORD", "/d", str(value), "/f")


def map_com_ports(display):
    """COM1..COM4 of the display's prefix stand for com_link(1..4): the
    registry value that Wine's mount manager reads when it starts, and the
    device link it makes from it, both set now."""
    dosdevices = os.path.join(display.prefix, "dosdevices")
    held = reg_file_values(display, "system.reg", "Software\\Wine\\Ports") or {}
    for port in range(1, COM_PORTS + 1):
        target = com_link(port)
        name = "COM%d" % port
        if held.get(name.lower()) != target:
            display.wine("reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", name, "/d", target, "/f")
        device = os.path.join(dosdevices, "com%d" % port)
        if os.path.islink(device) and os.readlink(device) == target:
            continue
        if os.path.lexists(device):
            os.remove(device)
        os.symlink(target, device)


def block_port(test, port):
    """Makes COM port fail to open: its path becomes a folder. (A path that is
    not there would not do: Wine then falls back to a serial device of the
    machine, which may well open.)"""
    path = com_link(port)
    if os.path.lexists(path) and not os.path.isdir(path):
        os.remove(path)
    os.makedirs(path, exist_ok=True)
    test.addCleanup(os.rmdir, path)


class Relay(relaysim_fixture.Relay):
    """relaysim with its terminal linked at the path of COM port, driven
    through its control input."""

    def __init__(self, test, port=1, *options, trace=False):
        super().__init__(test, "--link", com_link(port), "--model", FIXTURE_MODEL, "--seed-timer-table", *options,
                         program=relaysim_path(), stop_timeout=10, trace=trace)


# --- project and rellink ---------------------------------------------------------------

# The fixture's image and tables, with definitions for the variables the
# scripts read.
DEBUG_TEXT = b"#I1=I1\r\n#I2=I2\r\n#O1=Q1\r\n#M1=M1\r\n#C1=C1\r\n"


class Project:
    """A project folder with the compiled fixture, the ovcore script and
    log beside it, all given to Windows programs by their Z: paths."""

    def __init__(self, test, debug_text=DEBUG_TEXT):
        self.folder = tempfile.mkdtemp(prefix="rellink-wine-")
        test.addCleanup(shutil.rmtree, self.folder, True)
        self.path = os.path.join(self.folder, "project")
        self.bin = os.path.join(self.path, "BIN", "ZUZOV2")
        os.makedirs(self.bin)
        os.makedirs(os.path.join(self.path, "CONF"))
        source = os.path.join(os.environ["SOURCE_DIR"], "tests", "fixtures", FIXTURE)
        for name in ("_MAIN.BIN", "_MAIN.K"):
            shutil.copy(os.path.join(source, name), self.bin)
        if debug_text is not None:
            with open(os.path.join(self.bin, "_MAIN.DBG"), "wb") as f:
                f.write(debug_text)
        relaysim_fixture.write_compilation_record(self.bin, FIXTURE_MODEL, FIXTURE_FIRMWARE)
        self.log = os.path.join(self.folder, "ovcore.log")
        self.script = os.path.join(self.folder, "script")
        self.ini = os.path.join(self.path, "CONF", "ZUZOV2.SET")

    def write_script(self, lines):
        with open(self.script, "w", newline="\r\n") as f:
            f.write("\n".join(lines) + "\n")

    def write_ini(self, text):
        with open(self.ini, "w", newline="\r\n") as f:
            f.write(text)

    def ini_text(self):
        if not os.path.exists(self.ini):
            return None
        with open(self.ini, "rb") as f:
            return f.read().decode("cp1252")

    def log_lines(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="cp1252") as f:
            return f.read().splitlines()

    def env(self, script=True, timing=None):
        env = {"WINEPATH": wine_env.win_path(os.path.dirname(ovcore_path())),
               "OVCORE_LOG": wine_env.win_path(self.log)}
        if script:
            env["OVCORE_SCRIPT"] = wine_env.win_path(self.script)
        env.update(timing or {})
        return env


def quoted_options(project, *options):
    """rellink's options as the environment writes them: each in double
    quotes, one blank between them."""
    return " ".join('"/%s"' % o for o in (("PROJECTPATH=" + wine_env.win_path(project.path),) + options))


def start_rellink(project, *options, display=None, host_log=None, stop_at=None, script=True, timing=None):
    """Starts rellink.exe with the quoted options: standalone, or under
    hostsim (host_log given) with "/MESSAGEHANDLE=" appended in quotes. The
    command line is handed over exactly as written through the probe. timing:
    rellink's test aids (TEST_TIMING), or None for its own timing."""
    line = '"%s" %s' % (wine_env.win_path(rellink_path()), quoted_options(project, *options))
    if host_log:
        host = '"%s" --log "%s" --timeout %d --quote' % (wine_env.win_path(hostsim_path()),
                                                          wine_env.win_path(host_log), WAIT_S * 2)
        if stop_at is not None:
            host += " --stop-at %d" % stop_at
        line = host + " -- " + line
    return start_probe("start", hex_text(line), display=display, env=project.env(script, timing))


def host_messages(path):
    with open(path, "rb") as f:
        return wine_env.parse_log(f.read())
