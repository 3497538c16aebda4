#!/usr/bin/env python3
"""The README's and sercon(1)'s examples, as they stand there, run against
the demo modem (a board's shell: against a real shell on a pty), and do
what the text around them says.  Each example is looked up in its
document word for word, so that an example changed there fails here until
it has been tried again; only its port is replaced by the demo's.

    test_doc_examples.py <demo_modem> <sercon> <source folder>
"""

import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import unittest

MODEM = SERCON = SOURCE = None
RUN_TIMEOUT = 60  # seconds; a generous bound for a loaded machine
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "e2e", "devices"))
import ptydevice  # noqa: E402  (its folder is found from here)

ATI_ANSWER = b"ATI\nsercon demo modem 1.0\na pretend modem on a pseudo-terminal\n\nOK\n"
CONSOLE_STATUS = (b"Ctrl-] ends the session; Ctrl-T h lists the console's "
                  b"commands\n")


def document(name):
    with open(os.path.join(SOURCE, name), encoding="utf-8") as text:
        return text.read()


def unroff(text):
    """A line of the man page's source as the reader sees it."""
    return text.replace("\\e", "\\").replace("\\-", "-").replace("\\`", "`")


def example(test, name, text):
    """`text` as it stands in document `name` (for the man page, as its
    source writes it), as a shell command without the prompt."""
    source = document(name)
    test.assertIn(text, source, "the example is no longer in " + name)
    command = unroff(text) if name.endswith(".1.in") else text
    return command[2:] if command.startswith("$ ") else command


def says(test, name, words):
    """Document `name` says `words`, however its lines are broken."""
    test.assertIn(" ".join(words.split()), " ".join(document(name).split()),
                  "no longer in " + name)


def on_port(command, port, path):
    """The command with its port (`port`, as the example names it) replaced
    by the device at `path`."""
    words = command.split(" ")
    assert port in words, "no port %r in %r" % (port, command)
    return " ".join("device:" + path if w == port else w for w in words)


class Folder:
    """A folder to run in, with `sercon` first on the PATH."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="sercon-docs-")
        os.symlink(os.path.abspath(SERCON), os.path.join(self.path, "sercon"))
        self.env = dict(os.environ,
                        PATH=self.path + os.pathsep + os.environ["PATH"])

    def shell(self, command):
        return subprocess.run(["sh", "-c", command], cwd=self.path,
                              env=self.env, capture_output=True,
                              timeout=RUN_TIMEOUT)

    def read(self, name):
        with open(os.path.join(self.path, name), "rb") as f:
            return f.read()

    def write(self, name, data):
        with open(os.path.join(self.path, name), "wb") as f:
            f.write(data)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def at_a_terminal(command, typed, shown):
    """Runs `command` (no shell) with a terminal of ours on its standard
    input, the console; types `typed` once it has made the terminal raw,
    and Ctrl-] once standard output has carried `shown`; status, stdout,
    stderr."""
    keys, terminal = pty.openpty()
    try:
        process = subprocess.Popen(command, stdin=terminal,
                                   stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        os.close(terminal)
        terminal = -1
        deadline = time.monotonic() + RUN_TIMEOUT
        while (termios.tcgetattr(keys)[3] & termios.ICANON and
               time.monotonic() < deadline and process.poll() is None):
            time.sleep(0.02)
        os.write(keys, typed)
        out = b""
        while shown not in out and time.monotonic() < deadline:
            if select.select([process.stdout], [], [], 1)[0]:
                data = os.read(process.stdout.fileno(), 4096)
                if not data:
                    break
                out += data
        os.write(keys, b"\x1d")
        rest, err = process.communicate(timeout=RUN_TIMEOUT)
        return process.returncode, out + rest, err
    finally:
        if terminal >= 0:
            os.close(terminal)
        os.close(keys)


class Examples(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.modem = subprocess.Popen([MODEM, "--seconds", "300"],
                                     stdout=subprocess.PIPE)
        cls.tty = cls.modem.stdout.readline().decode().strip()

    @classmethod
    def tearDownClass(cls):
        cls.modem.terminate()
        cls.modem.wait(timeout=RUN_TIMEOUT)
        cls.modem.stdout.close()

    def setUp(self):
        self.folder = Folder()

    def tearDown(self):
        self.folder.remove()

    def run_piped(self, name, text, port):
        return self.folder.shell(on_port(example(self, name, text), port,
                                         self.tty))

    def test_modem_scripts_check_their_status(self):
        # Each runs as written and passes; with a command the modem refuses
        # in place of its first one, the status check speaks.
        csq = b"ATZ\nOK\nAT+CSQ\n+CSQ: 17,99\n\nOK\n"
        for name, text, port, answers_file, answers in (
                ("README.md", """printf 'ATZ\\nAT+CSQ\\n' | sercon /dev/ttyUSB0 end:OK fail:ERROR > answers.txt || echo "the modem failed\"""",
                 "/dev/ttyUSB0", "answers.txt", csq),
                ("README.md", """printf 'ATZ\\nAT&F\\nATI\\n' | sercon com:2 end:OK fail:ERROR > answers.txt || echo "the modem failed\"""",
                 "com:2", "answers.txt", b"ATZ\nOK\nAT&F\nOK\n" + ATI_ANSWER),
                ("docs/sercon.1.in", """$ printf 'ATZ\\enAT+CSQ\\en' | sercon /dev/ttyUSB0 end:OK fail:ERROR rx\\-timeout:5000 || echo "the modem failed\"""",
                 "/dev/ttyUSB0", None, csq)):
            with self.subTest(document=name, example=text[:40]):
                command = on_port(example(self, name, text), port, self.tty)
                done = self.folder.shell(command)
                shown = done.stdout
                if answers_file:
                    self.assertEqual(shown, b"")
                    shown = self.folder.read(answers_file)
                self.assertEqual((done.returncode, shown), (0, answers),
                                 done.stderr)
                refused = self.folder.shell(command.replace("ATZ", "ATX", 1))
                self.assertIn(b"the modem failed", refused.stdout)

    def test_without_end_texts_an_error_passes(self):
        # What the README says of the form without end texts.
        says(self, "README.md", "without end texts (`sercon com:2 "
             "rx-timeout:500` alone) an ERROR is an answer like any other "
             "and the status stays 0")
        done = self.folder.shell(
            "printf 'ATX\\n' | sercon device:%s rx-timeout:500 > answers.txt"
            " || echo 'the modem failed'" % self.tty)
        self.assertEqual((done.returncode, done.stdout), (0, b""))
        self.assertEqual(self.folder.read("answers.txt"), b"ATX\nERROR\n")

    def test_typed_and_piped_sessions(self):
        # The README's session at a terminal; the man page's, piped.
        transcript = ("    $ sercon device:/dev/pts/5\n    AT\n    AT\n    OK\n"
                      "    ATI\n    ATI\n    sercon demo modem 1.0\n")
        example(self, "README.md", transcript)
        status, out, err = at_a_terminal(
            [SERCON, "device:" + self.tty], b"AT\rATI\r",
            b"AT\nOK\n" + ATI_ANSWER)
        self.assertEqual((status, out), (0, b"AT\nOK\n" + ATI_ANSWER), err)
        done = self.run_piped(
            "docs/sercon.1.in",
            "$ printf 'AT\\enATI\\en' | sercon device:/dev/ttyUSB0 baud:115200",
            "device:/dev/ttyUSB0")
        self.assertEqual((done.returncode, done.stdout),
                         (0, b"AT\nOK\n" + ATI_ANSWER), done.stderr)

    def test_a_board_console_at_the_keyboard(self):
        # Keys go as typed: "at&v" reaches the modem (which refuses it)
        # instead of dropping DTR, which a pty cannot do.
        command = on_port(example(self, "README.md",
                                  "      sercon /dev/ttyUSB0 baud:115200\n"),
                          "/dev/ttyUSB0", self.tty).split()
        status, out, err = at_a_terminal(
            [SERCON if w == "sercon" else w for w in command],
            b"at&v\rAT\r", b"at&v\nERROR\nAT\nOK\n")
        self.assertEqual((status, out), (0, b"at&v\nERROR\nAT\nOK\n"), err)
        self.assertIn(CONSOLE_STATUS, err)

    def test_an_inherited_descriptor(self):
        self.folder.write("script.txt", b"AT\nATI\n")
        text = "$ sercon handle:3 3<>/dev/ttyUSB0 < script.txt"
        command = example(self, "docs/sercon.1.in", text)
        done = self.folder.shell(command.replace("/dev/ttyUSB0", self.tty))
        self.assertEqual((done.returncode, done.stdout),
                         (0, b"AT\nOK\n" + ATI_ANSWER), done.stderr)

    def test_a_dtr_reset_fails_on_a_pty_as_the_readme_says(self):
        says(self, "README.md", "The demo device and pseudo-terminals have "
             "no modem lines, so a DTR change fails there")
        for name, text, port in (
                ("README.md", "printf 'v`^\\n~\\nhelp\\n' | sercon device:/dev/ttyACM0 commands:1",
                 "device:/dev/ttyACM0"),
                ("docs/sercon.1.in", "$ echo 'v\\`^' | sercon com:2 commands:1 rx\\-timeout:500",
                 "com:2"),
                # The forms of commands:2 that send no CR.
                ("README.md", "printf 'v`^~\\\\c\\nhelp\\n' | sercon device:/dev/ttyACM0 commands:2",
                 "device:/dev/ttyACM0"),
                ("README.md", "printf 'v\\\\+``\\\\-\\\\c\\n' | sercon /dev/ttyUSB0 commands:2 baud:115200 rx-timeout:1000",
                 "/dev/ttyUSB0"),
                ("docs/sercon.1.in", "$ printf 'v\\`^\\e\\ec\\en' | sercon com:2 commands:2 rx\\-timeout:500",
                 "com:2")):
            with self.subTest(document=name, example=text[:40]):
                done = self.run_piped(name, text, port)
                self.assertEqual(done.returncode, 1, done.stderr)
                # The port is named by its path, so the report names it.
                self.assertRegex(done.stderr.decode(),
                                 "Error sending to " + re.escape(self.tty) +
                                 r": [^\n]+\n$")


class BoardShell(unittest.TestCase):
    """A real shell whose prompt is "$ ", up and waiting at it before the
    script starts, as a board's is."""

    def setUp(self):
        if shutil.which("socat") is None:
            self.skipTest("socat is not installed")
        self.shell = ptydevice.ShellPty(prompt="$ ")
        # The shell starts once its tty is opened; kept open, so that the
        # shell stays.
        self.held = os.open(self.shell.path, os.O_RDWR | os.O_NOCTTY)
        seen = b""
        deadline = time.monotonic() + RUN_TIMEOUT
        while not seen.endswith(b"$ ") and time.monotonic() < deadline:
            if select.select([self.held], [], [], 1)[0]:
                seen += os.read(self.held, 256)
        self.assertTrue(seen.endswith(b"$ "), seen)
        self.folder = Folder()

    def tearDown(self):
        self.folder.remove()
        os.close(self.held)
        self.shell.stop()

    def test_shell_scripts_end_each_answer_at_the_prompt(self):
        for name, text in (
                ("README.md", """printf 'uname -a\\nls /\\n' | sercon /dev/ttyACM0 commands:0 prompt:"$ " || echo "the board failed\""""),
                ("docs/sercon.1.in", """$ printf 'uname \\-a\\enls /\\en' | sercon /dev/ttyACM0 commands:0 prompt:"$ \"""")):
            with self.subTest(document=name):
                command = on_port(example(self, name, text), "/dev/ttyACM0",
                                  self.shell.path)
                done = self.folder.shell(command)
                self.assertEqual(done.returncode, 0, done.stderr)
                out = done.stdout.decode()
                self.assertNotIn("the board failed", out)
                self.assertRegex(out, re.compile("^" + re.escape(os.uname().sysname),
                                                 re.M))
                self.assertRegex(out, r"\busr\b")
                # Each answer ended at its prompt, and got a line end there.
                self.assertEqual(out.count("$ \n"), 2, out)


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    MODEM, SERCON, SOURCE = sys.argv[1], sys.argv[2], sys.argv[3]
    ptydevice.SERCON = SERCON
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:])
