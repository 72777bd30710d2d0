"""Shared helpers of the end-to-end tests: temporary projects, runs of the
built programs, and what is put in a file's place."""
import os
import pty
import select
import shutil
import subprocess
import tempfile
import time

RELCOMP = os.environ.get("RELCOMP", "")
SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
OUTPUTS = ("_MAIN.BIN", "_MAIN.K", "_MAIN.DBG", "_MAIN.LAP")


def exit_code(status):
    """The process exit code as the signed 32-bit number the program gave."""
    return status - 256 if status > 127 else status


class Project:
    """A project folder laid out as the environment lays it out."""

    def __init__(self, program=None, symbols=None):
        self.path = tempfile.mkdtemp(prefix="relcomp-")
        self.bin = os.path.join(self.path, "BIN", "ZUZOV2")
        os.makedirs(self.bin)
        if program is not None:
            self.write("BIN/ZUZOV2/_MAIN.ZL2", program)
        if symbols is not None:
            self.write("SYMBOLS/_MAIN.SYM", symbols)

    def write(self, relative, data):
        full = os.path.join(self.path, *relative.split("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if isinstance(data, str):
            data = data.encode("cp1252")
        with open(full, "wb") as f:
            f.write(data)

    def output(self, name):
        full = os.path.join(self.bin, name)
        if not os.path.exists(full):
            return None
        with open(full, "rb") as f:
            return f.read()

    @property
    def program_path(self):
        return os.path.join(self.bin, "_MAIN.ZL2")

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def put_in_place(kind, path, size=0):
    """Puts something other than a regular file of its own at path, in the
    place of a file (what was there goes first): "fifo" a named pipe,
    "dev-zero" a link to /dev/zero, "folder", "link-loop" a link that leads
    back to itself, "sparse" a file of size bytes that takes no disk."""
    if os.path.lexists(path):
        os.remove(path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "dev-zero":
        os.symlink("/dev/zero", path)
    elif kind == "folder":
        os.makedirs(path)
    elif kind == "link-loop":
        os.symlink(path + ".other", path)
        os.symlink(path, path + ".other")
    elif kind == "sparse":
        with open(path, "wb") as f:
            f.truncate(size)
    else:
        raise ValueError(kind)


def run_relcomp(*arguments, env=None):
    """Runs relcomp; returns (exit code, standard output as text)."""
    result = subprocess.run([RELCOMP, *arguments], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, env=env, timeout=120)
    return exit_code(result.returncode), result.stdout.decode("utf-8", "replace")


def run_on_terminal(arguments, keys=b"", timeout=120):
    """Runs a program with a pseudo-terminal as its controlling terminal and
    standard streams, typing keys first. Returns (exit code, everything the
    terminal showed)."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.execv(arguments[0], arguments)
        finally:
            os._exit(127)
    if keys:
        os.write(fd, keys)
    shown = b""
    deadline = time.time() + timeout
    while time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                break
            if not data:
                break
            shown += data
        else:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                break
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    # The terminal turns every line feed into CR LF on the way out.
    shown = shown.replace(b"\r\r\n", b"\r\n")
    return exit_code(os.waitstatus_to_exitcode(status) & 0xFF), shown.decode("utf-8", "replace")
