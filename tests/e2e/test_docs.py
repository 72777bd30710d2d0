"""The user's guide under docs/ against the programs it describes.

- Every example project under docs/examples/ compiles to the files worked out
  by hand in its expected/ folder and prints its console transcript
  (console.txt) with its exit code; a project that fails leaves the outputs
  as the guide says.
- The guide quotes the projects as they are: a marker line in a guide file
  names what the fenced block after it must hold:
      <!-- file: PATH -->          the text of docs/examples/PATH
      <!-- grid: NAME FIRST-LAST -->  grid lines FIRST to LAST of
                                   NAME/expected/_MAIN.BIN, one a line
      <!-- hex: PATH -->           docs/examples/PATH, 16 bytes a line
      <!-- draw: NAME FIRST-LAST -->  ladder lines FIRST to LAST of what
                                   relcomp --draw prints for NAME/expected
      <!-- terminal: PROJECT -->   what a terminal shows: the command after
                                   "$ ", what it prints, and what is typed at
                                   relaysim and at the ovcore> prompt; the
                                   blocks of one PROJECT in one file are one
                                   run, with docs/examples/PROJECT compiled
- The conveyor session of the guide runs against the virtual relay with the
  ovcore stand-in and gives the answers the guide shows, and every terminal
  transcript shows what the programs print there (only the number of the
  virtual relay's own terminal may differ).
- Every text of the message catalogue has its explanation, and the list of
  every text in five languages is the one docs/gen_messages.py writes; the
  model table and every option of the programs are documented; the man pages
  render without a warning.

ctest names the programs in the environment: RELCOMP, rellink, relaysim.
"""
import fcntl
import glob
import os
import pty
import re
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

from relcomp_project import exit_code
from relaysim_fixture import Relay

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(HERE, "..", ".."))
DOCS = os.path.join(SOURCE_DIR, "docs")
EXAMPLES = os.path.join(DOCS, "examples")
MAN = os.path.join(DOCS, "man")
sys.path.insert(0, DOCS)
import gen_messages  # noqa: E402  (the generator of the list of messages)
RELCOMP = os.environ.get("RELCOMP")
RELLINK = os.environ.get("rellink")
RELAYSIM = os.environ.get("relaysim")

OUTPUTS = ("_MAIN.BIN", "_MAIN.K", "_MAIN.DBG", "_MAIN.LAP")
LEFT_BEHIND = b"left by an earlier run\r\n"
MARKER = re.compile(r"^<!-- (file|grid|hex|draw|terminal): (.+?) -->$")
TIMEOUT_S = 60


def read(path):
    with open(path, "rb") as f:
        return f.read()


def as_text(data):
    """A file as the guide shows it: Windows-1252 text with LF line ends."""
    return data.decode("cp1252").replace("\r\n", "\n").rstrip("\n")


def projects():
    """The example projects: folders holding a program text."""
    return sorted(os.path.basename(os.path.dirname(os.path.dirname(os.path.dirname(p))))
                  for p in glob.glob(os.path.join(EXAMPLES, "*", "BIN", "ZUZOV2", "_MAIN.ZL2")))


def guide_files():
    return sorted(glob.glob(os.path.join(DOCS, "*.md")))


def guide_text():
    return "\n".join(read(path).decode("utf-8") for path in guide_files())


def grid_lines(name, first, last):
    """Grid lines first..last (counted from 1) of a project's expected image:
    the five contact cells, then the coil cell, two bytes each."""
    grid = read(os.path.join(EXAMPLES, name, "expected", "_MAIN.BIN"))[12:]
    lines = []
    for number in range(first, last + 1):
        data = grid[(number - 1) * 12:number * 12]
        cells = ["%02X %02X" % (data[i], data[i + 1]) for i in range(0, 12, 2)]
        lines.append("%3d  %s   %s" % (number, "  ".join(cells[:5]), cells[5]))
    return "\n".join(lines)


def hex_dump(data):
    return "\n".join("%04X  %s" % (offset, " ".join("%02X" % b for b in data[offset:offset + 16]))
                     for offset in range(0, len(data), 16))


def quoted_blocks():
    """(file, line number, kind, argument, block text) for every marker."""
    found = []
    for path in guide_files():
        lines = read(path).decode("utf-8").split("\n")
        for i, line in enumerate(lines):
            match = MARKER.match(line.strip())
            if not match:
                continue
            j = i + 1
            while j < len(lines) and not lines[j].strip():
                j += 1
            block = None
            if j < len(lines) and lines[j].lstrip().startswith("```"):
                # A block inside a list item is indented: its lines lose that indentation.
                indent = len(lines[j]) - len(lines[j].lstrip())
                end = j + 1
                while end < len(lines) and not lines[end].lstrip().startswith("```"):
                    end += 1
                if end < len(lines):
                    body = lines[j + 1:end]
                    if all(not l.strip() or l[:indent] == " " * indent for l in body):
                        block = "\n".join(l[indent:] for l in body)
            found.append((os.path.basename(path), i + 1, match.group(1), match.group(2), block))
    return found


def drawn_lines(name, first, last):
    """Ladder lines first..last of relcomp --draw on a project's expected
    outputs: each from its "L<n> " line to the next one's."""
    result = subprocess.run([RELCOMP, "--draw", os.path.join(EXAMPLES, name, "expected")], stdout=subprocess.PIPE,
                            env=english(), stdin=subprocess.DEVNULL, timeout=TIMEOUT_S, check=True)
    lines, keep = [], False
    for line in result.stdout.decode("ascii").splitlines():
        number = re.match(r"^L(\d+) ", line)
        if number:
            keep = first <= int(number.group(1)) <= last
        if keep:
            lines.append(line)
    return "\n".join(lines)


def rendering(kind, argument):
    if kind == "file":
        return as_text(read(os.path.join(EXAMPLES, *argument.split("/"))))
    if kind == "hex":
        return hex_dump(read(os.path.join(EXAMPLES, *argument.split("/"))))
    name, span = argument.split()
    first, last = (int(n) for n in span.split("-"))
    return drawn_lines(name, first, last) if kind == "draw" else grid_lines(name, first, last)


def transcript(name):
    """A project's console.txt: the command's arguments, the lines it prints
    and its exit code as a shell shows it."""
    lines = as_text(read(os.path.join(EXAMPLES, name, "console.txt"))).split("\n")
    assert lines[0].startswith("$ relcomp "), lines[0]
    assert lines[-2] == "$ echo $?", lines[-2:]
    return lines[0][len("$ relcomp "):].split(), lines[1:-2], int(lines[-1])


def english(env=None):
    env = dict(env or os.environ)
    env.update(LANG="C", LC_ALL="", LC_MESSAGES="")
    return env


class Guide(unittest.TestCase):
    def test_markers_quote_the_example_files(self):
        blocks = quoted_blocks()
        self.assertTrue(blocks, "no quoted example in docs/*.md")
        for where, line, kind, argument, block in blocks:
            with self.subTest(file=where, line=line, marker=argument):
                self.assertIsNotNone(block, "no fenced block after the marker")
                if kind == "draw" and not RELCOMP:
                    continue
                if kind != "terminal":   # played by TerminalTranscripts
                    self.assertEqual(block, rendering(kind, argument))

    def test_every_example_project_is_shown(self):
        shown = {argument for _, _, kind, argument, _ in quoted_blocks() if kind == "file"}
        for name in projects():
            with self.subTest(project=name):
                self.assertIn(name + "/console.txt", shown)

    def test_every_catalogue_text_is_explained(self):
        # In the page's explanations, not only in its generated list.
        messages = read(os.path.join(DOCS, "messages.md")).decode("utf-8")
        begin, end = messages.find(gen_messages.BEGIN), messages.find(gen_messages.END)
        self.assertTrue(0 <= begin < end, "messages.md has no generated list")
        messages = messages[:begin] + messages[end:]
        for block, texts in gen_messages.catalogue()["en"].items():
            for number, text in texts.items():
                if number == gen_messages.LANGUAGE_NUMBER:
                    continue
                # A text of several lines (a help screen) by its first line.
                first = [line for line in re.split(r"[\r\n]", text) if line.strip()][0]
                with self.subTest(block=block, number=number):
                    self.assertTrue(first.strip() in messages, "not explained: %s" % first.strip())

    def test_messages_page_lists_the_catalogue_as_it_is(self):
        page = read(os.path.join(DOCS, "messages.md")).decode("utf-8")
        self.assertEqual(page, gen_messages.page_with_list(page),
                         "docs/messages.md is out of date: run python3 docs/gen_messages.py")
        # Every number and every language's text is in the list.
        listing = page[page.find(gen_messages.BEGIN):page.find(gen_messages.END)]
        for language, blocks in gen_messages.catalogue().items():
            for block, texts in blocks.items():
                for number, text in texts.items():
                    if number == gen_messages.LANGUAGE_NUMBER:
                        continue
                    with self.subTest(language=language, block=block, number=number):
                        self.assertIn(gen_messages.code_span(text), listing)

    def test_model_table_as_the_compiler_has_it(self):
        source = read(os.path.join(SOURCE_DIR, "common", "model_table.cpp")).decode("utf-8")
        rows = re.findall(r'\{"(SR\w+)", ([\d, ]+)\}', source)
        self.assertEqual(len(rows), 32)
        guide = guide_text()
        for name, numbers in rows:
            values = [n.strip() for n in numbers.split(",")]
            with self.subTest(model=name):
                # | name | digital | analogue | outputs | display | clock | fast | comparators | ext in | ext out |
                self.assertIn("| %s | %s |" % (name, " | ".join(values)), guide)


@unittest.skipUnless(RELCOMP, "RELCOMP is not set")
class ExampleProjects(unittest.TestCase):
    def compile(self, name, bare_lf=False):
        """Compiles a copy of the project with outputs of an earlier run in
        place (with bare_lf, its program text and symbol file with LF line
        ends); returns (exit code, printed lines, output folder)."""
        folder = tempfile.mkdtemp(prefix="docs-")
        self.addCleanup(shutil.rmtree, folder, True)
        shutil.copytree(os.path.join(EXAMPLES, name), os.path.join(folder, name),
                        ignore=shutil.ignore_patterns("expected", "console.txt", "session.txt"))
        if bare_lf:
            for text in glob.glob(os.path.join(folder, name, "*", "*.SYM")) + \
                    glob.glob(os.path.join(folder, name, "BIN", "ZUZOV2", "*.ZL2")):
                data = read(text)
                self.assertIn(b"\r\n", data)
                with open(text, "wb") as f:
                    f.write(data.replace(b"\r\n", b"\n"))
        outputs = os.path.join(folder, name, "BIN", "ZUZOV2")
        for output in OUTPUTS:
            with open(os.path.join(outputs, output), "wb") as f:
                f.write(LEFT_BEHIND)
        arguments, _, _ = transcript(name)
        result = subprocess.run([RELCOMP, *arguments], cwd=folder, env=english(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT_S)
        printed = result.stdout.decode("cp1252").replace("\r\n", "\n").rstrip("\n").split("\n")
        return exit_code(result.returncode), printed, outputs

    def test_every_project_prints_its_transcript_and_writes_its_files(self):
        names = projects()
        self.assertIn("first-project", names)
        for name in names:
            with self.subTest(project=name):
                code, printed, outputs = self.compile(name)
                _, lines, shell_code = transcript(name)
                self.assertEqual(printed, lines)
                self.assertEqual(code & 0xFF, shell_code)
                expected = os.path.join(EXAMPLES, name, "expected")
                for output in OUTPUTS:
                    actual_path = os.path.join(outputs, output)
                    actual = read(actual_path) if os.path.exists(actual_path) else None
                    if code == 0:
                        # Written when expected, else an earlier run's file is removed.
                        wanted = os.path.join(expected, output)
                        self.assertEqual(actual, read(wanted) if os.path.exists(wanted) else None, output)
                    elif code == -2:
                        self.assertIsNone(actual, output)            # errors remove the outputs
                    else:
                        self.assertEqual(actual, LEFT_BEHIND, output)  # a fatal end touches nothing
                if code != 0:
                    self.assertFalse(os.path.isdir(expected), "a failing project has no expected files")

    def test_program_texts_with_lf_line_ends_compile_alike(self):
        # The guide and relcomp(1): LF alone ends a line as CR LF does.
        for name in projects():
            with self.subTest(project=name):
                code, printed, outputs = self.compile(name, bare_lf=True)
                _, lines, shell_code = transcript(name)
                self.assertEqual((printed, code & 0xFF), (lines, shell_code))
                for output in OUTPUTS if code == 0 else ():
                    wanted = os.path.join(EXAMPLES, name, "expected", output)
                    if os.path.exists(wanted):
                        self.assertEqual(read(os.path.join(outputs, output)), read(wanted), output)


@unittest.skipUnless(RELCOMP and RELLINK and RELAYSIM, "needs RELCOMP, rellink and relaysim")
class ConveyorSession(unittest.TestCase):
    """The guide's walk-through: compile, download to the virtual relay, and
    the environment's requests played by the ovcore stand-in."""

    def test_session_answers_as_the_guide_shows(self):
        folder = tempfile.mkdtemp(prefix="docs-session-")
        self.addCleanup(shutil.rmtree, folder, True)
        example = os.path.join(EXAMPLES, "first-project")
        shutil.copytree(example, os.path.join(folder, "first-project"),
                        ignore=shutil.ignore_patterns("expected", "console.txt", "session.txt"))
        result = subprocess.run([RELCOMP, "/PROJECTPATH=first-project"], cwd=folder, env=english(),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT_S)
        self.assertEqual(result.returncode, 0, result.stdout)

        link = os.path.join(folder, "relay-com1")
        relay = Relay(self, "--link", link, "--seed-timer-table")
        # The relay's state that the script's comment asks for.
        script = as_text(read(os.path.join(example, "session.txt")))
        commands = re.findall(r'"([^"]+)"', script.split("\nread ", 1)[0])
        self.assertIn("input 1 1", commands)
        for command in commands:
            relay.control(command)

        log = os.path.join(folder, "ovcore.log")
        env = english()
        for key in [k for k in env if k.startswith("RELLINK_PORT")]:
            del env[key]
        env.update(RELLINK_PORT1=link, OVCORE_SCRIPT=os.path.join(example, "session.txt"), OVCORE_LOG=log,
                   XDG_CONFIG_HOME=os.path.join(folder, "config"))
        shown = as_text(read(os.path.join(example, "expected", "rellink.txt"))).split("\n")
        self.assertTrue(shown[0].startswith("$ rellink "))
        run = subprocess.run([RELLINK, *shown[0][len("$ rellink "):].split()], cwd=folder, env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             timeout=TIMEOUT_S)
        self.assertEqual(run.stderr.decode(), "")
        self.assertEqual(run.stdout.decode().replace("\r\n", "\n").rstrip("\n").split("\n"), shown[1:-2])
        self.assertEqual(run.returncode, int(shown[-1]))

        # The guide shows the result lines as grep prints them.
        shown = as_text(read(os.path.join(example, "expected", "session-results.txt"))).split("\n")
        self.assertEqual(shown[0], "$ grep '^result ' session.log")
        with open(log) as f:
            results = [line.rstrip("\n") for line in f if line.startswith("result ")]
        self.assertEqual(results, shown[1:])


def screen(data):
    """The lines a terminal shows for what a program wrote to it: a carriage
    return goes back to the start of the line, ESC [ K clears the rest of
    it, a line feed starts the next one."""
    lines, line, column, i = [], [], 0, 0
    text = data.decode("utf-8", "replace")
    while i < len(text):
        c = text[i]
        if c == "\r":
            column = 0
        elif c == "\n":
            lines.append("".join(line))
            line, column = [], 0
        elif text.startswith("\x1b[K", i):
            del line[column:]
            i += 2
        elif c >= " ":
            if column < len(line):
                line[column] = c
            else:
                line.append(c)
            column += 1
        i += 1
    if line:
        lines.append("".join(line))
    return lines


class Terminal:
    """A program on a pseudo-terminal of 80 columns, as in a terminal window."""

    def __init__(self, test, arguments, env, cwd):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        self.master, self.shown = master, b""
        self.process = subprocess.Popen(arguments, env=env, cwd=cwd, stdin=slave, stdout=slave, stderr=slave,
                                        start_new_session=True)
        os.close(slave)
        test.addCleanup(self.close)

    def read_until(self, done=None, timeout=TIMEOUT_S):
        """Reads what the program shows until done(all shown so far) holds
        (None: until the program has ended and its output is read); false on
        a timeout."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if done is not None and done(self.shown):
                return True
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if ready:
                try:
                    data = os.read(self.master, 65536)
                except OSError:
                    data = b""
                if data:
                    self.shown += data
                    continue
                if done is None:
                    return True
            elif done is None and self.process.poll() is not None:
                return True
        return False

    def type(self, line):
        os.write(self.master, line.encode() + b"\n")

    def close(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(TIMEOUT_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.master is not None:
            os.close(self.master)
            self.master = None


@unittest.skipUnless(RELCOMP and RELLINK and RELAYSIM, "needs RELCOMP, rellink and relaysim")
class TerminalTranscripts(unittest.TestCase):
    """Every terminal transcript of the guide, played: the project compiled,
    each command run on a terminal with what the transcript types, and the
    terminal's lines compared with the transcript."""
    maxDiff = None

    PTY_NAME = re.compile(r"^/dev/pts/\d+$")

    def play(self, project, blocks):
        folder = tempfile.mkdtemp(prefix="docs-terminal-")
        self.addCleanup(shutil.rmtree, folder, True)
        shutil.copytree(os.path.join(EXAMPLES, project), os.path.join(folder, project),
                        ignore=shutil.ignore_patterns("expected", "console.txt", "session.txt"))
        result = subprocess.run([RELCOMP, "/PROJECTPATH=" + project], cwd=folder, env=english(),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT_S)
        self.assertEqual(result.returncode, 0, result.stdout)
        env = english()
        for key in [k for k in env if k.startswith(("RELLINK_PORT", "OVCORE_"))]:
            del env[key]
        env["XDG_CONFIG_HOME"] = os.path.join(folder, "config")
        paths = {}                          # the transcript's device paths, here
        shown = []                          # (expected lines, terminal)
        for block in blocks:
            lines = block.split("\n")
            self.assertTrue(lines[0].startswith("$ "), lines[0])
            words = shlex.split(lines[0][2:])
            settings = {}
            while "=" in words[0]:
                name, value = words.pop(0).split("=", 1)
                settings[name] = value
            program, arguments = words[0], words[1:]
            if program == "relaysim":
                link = arguments[arguments.index("--link") + 1]
                paths[link] = os.path.join(folder, "relay-com%d" % (len(paths) + 1))
                arguments = [paths.get(a, a) for a in arguments]
                terminal = Terminal(self, [RELAYSIM, *arguments], env, folder)
                self.assertTrue(terminal.read_until(lambda shown: b"\n" in shown), "relaysim did not start")
                # What is typed: every line that is not relaysim's answer;
                # the next is typed once the answer (after the echo) is there.
                for line in lines[2:]:
                    if line != "ok" and not line.startswith("error:"):
                        ends = terminal.shown.count(b"\n") + 2
                        terminal.type(line)
                        self.assertTrue(terminal.read_until(lambda shown: shown.count(b"\n") >= ends), line)
            else:
                self.assertEqual(program, "rellink")
                run_env = dict(env, **{name: paths.get(value, value) for name, value in settings.items()})
                terminal = Terminal(self, [RELLINK, *arguments], run_env, folder)
                prompts = 0
                for line in lines[1:]:
                    if line.startswith("ovcore> "):
                        prompts += 1
                        self.assertTrue(terminal.read_until(
                            lambda shown: shown.count(b"ovcore> ") >= prompts and shown.endswith(b"ovcore> ")),
                            screen(terminal.shown))
                        terminal.type(line[len("ovcore> "):])
                self.assertTrue(terminal.read_until(), "rellink did not end")
                self.assertIsNotNone(terminal.process.wait(TIMEOUT_S))
            shown.append((lines[1:], terminal))
        for lines, terminal in shown:
            printed = [("/dev/pts/N" if self.PTY_NAME.match(l) else l) for l in screen(terminal.shown)]
            wanted = [("/dev/pts/N" if self.PTY_NAME.match(l) else l) for l in lines]
            self.assertEqual(printed, wanted)

    def test_terminals_show_what_the_guide_quotes(self):
        runs = {}
        for where, line, kind, argument, block in quoted_blocks():
            if kind == "terminal":
                runs.setdefault((where, argument), []).append((line, block))
        self.assertIn(("guide.md", "first-project"), runs)
        for (where, project), blocks in sorted(runs.items()):
            with self.subTest(file=where, project=project, line=blocks[0][0]):
                self.play(project, [block for _, block in blocks])


class ManPages(unittest.TestCase):
    PAGES = ("relcomp.1", "rellink.1", "relaysim.1")

    def page(self, name):
        return read(os.path.join(MAN, name)).decode("utf-8")

    @unittest.skipUnless(shutil.which("groff"), "groff is not installed")
    def test_pages_render_without_warnings(self):
        for name in self.PAGES:
            with self.subTest(page=name):
                result = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", os.path.join(MAN, name)],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT_S)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stderr.decode(), "")

    @unittest.skipUnless(RELAYSIM, "relaysim is not set")
    def test_relaysim_page_has_every_option_and_command(self):
        help_text = subprocess.run([RELAYSIM, "--help"], stdout=subprocess.PIPE, timeout=TIMEOUT_S).stdout.decode()
        options = set(re.findall(r"^  (--[a-z-]+)", help_text, re.M))
        self.assertIn("--control", options)
        commands = set(re.findall(r"^      ([a-z]+)(?: |$)", help_text, re.M))
        self.assertIn("counter", commands)
        page = self.page("relaysim.1").replace("\\-", "-")
        for word in sorted(options | commands):
            with self.subTest(word=word):
                self.assertTrue(re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(word), page),
                                "%s is not in relaysim.1" % word)

    def test_pages_have_every_option_of_the_help(self):
        programs = {"relcomp.1": RELCOMP, "rellink.1": RELLINK}
        for name, program in programs.items():
            if not program:
                continue
            help_text = subprocess.run([program, "--help"], stdout=subprocess.PIPE, env=english(),
                                       timeout=TIMEOUT_S).stdout.decode()
            # The option column of the lines that begin with an option.
            options = {word for line in help_text.split("\n") if re.match(r"  [-/]", line)
                       for word in re.findall(r"/[A-Z]+=?|--?[a-z][a-z-]*", line.split("  ")[1])}
            self.assertIn("--version", options)
            page = self.page(name).replace("\\-", "-")
            for word in sorted(options):
                with self.subTest(page=name, word=word):
                    self.assertTrue(re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(word), page),
                                    "%s is not in %s" % (word, name))

    def test_relcomp_example_is_the_first_projects_transcript(self):
        page = self.page("relcomp.1")
        example = page[page.index(".SH EXAMPLES"):]
        example = example[example.index(".nf\n") + 4:example.index(".fi\n")]
        lines = example.replace("\\-", "-").rstrip("\n").split("\n")
        # console.txt ends with the exit code, which the page leaves out.
        self.assertEqual(lines, as_text(read(os.path.join(EXAMPLES, "first-project", "console.txt"))).split("\n")[:-2])

    def test_pages_name_the_options_and_exit_codes(self):
        def options(relative, pattern):
            found = re.findall(pattern, read(os.path.join(SOURCE_DIR, relative)).decode("utf-8"))
            self.assertTrue(found, relative)
            return ["/" + option for option in found]
        expected = {
            "relcomp.1": options("compiler/driver/command_line.cpp", r'OPTION_\w+\[\] = "([A-Z]+=)"')
            + ["254", "253", "255", "LANG"],
            "rellink.1": options("link/frame/command_line.cpp", r'option_(?:prefix|exact)\(&name, "([A-Z]+=?)"')
            + ["RELLINK_PORT", "OVCORE_SCRIPT", "OVCORE_LOG", "ZUZOV2.SET", "target19.conf", "128"],
        }
        for name, words in expected.items():
            page = self.page(name).replace("\\-", "-").replace("\\(em", "")
            for word in words:
                with self.subTest(page=name, word=word):
                    self.assertIn(word, page)


if __name__ == "__main__":
    unittest.main()
