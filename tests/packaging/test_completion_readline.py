#!/usr/bin/env python3
"""The bash completion in an interactive bash on a pseudo-terminal: Tab
pressed after what a user types, and the line that bash then runs.  The
program on the line is a stand-in that runs the real sercon for --help,
names a port with a by-id link for `list`, and otherwise prints its
arguments, each in <>, so that the completed line shows.

    test_completion_readline.py <completion file> <sercon>
"""

import os
import pty
import re
import select
import shutil
import sys
import tempfile
import time
import unittest

COMPLETION = SERCON = None
WAIT = 30  # seconds; a generous bound for a loaded machine

STAND_IN = """#!/bin/sh
case $1 in
  --help) exec "{sercon}" --help ;;
  list) printf '/dev/ttyS0\\n/dev/ttyUSB0 /dev/serial/by-id/usb-FTDI_FT232R-if00-port0\\n' ;;
  *) printf '<%s>' "$@"; echo ;;
esac
"""


class InteractiveBash:
    def __init__(self, folder):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.environ.update(PATH=folder + os.pathsep + os.environ["PATH"],
                              INPUTRC=os.devnull, TERM="dumb", HISTFILE=os.devnull)
            os.execvp("bash", ["bash", "--norc", "--noprofile", "-i"])
        self.run("PS1='$ '; source '%s'; echo '<ready>'" % COMPLETION)

    def run(self, keys):
        """Types keys and Enter; the arguments the stand-in printed."""
        os.write(self.fd, keys.encode() + b"\n")
        seen = b""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.fd], [], [], 0.5)
            if ready:
                seen += os.read(self.fd, 4096)
            found = re.search(rb"^(<.*>)\r?$", seen.replace(b"\r\n", b"\n"), re.M)
            if found:
                return found.group(1).decode()
        raise AssertionError("no answer to %r; the terminal showed %r" % (keys, seen))

    def close(self):
        os.write(self.fd, b"exit\n")
        os.waitpid(self.pid, 0)
        os.close(self.fd)


class CompletionAtTheKeyboard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()
        stand_in = os.path.join(cls.folder, "sercon")
        with open(stand_in, "w") as script:
            script.write(STAND_IN.format(sercon=SERCON))
        os.chmod(stand_in, 0o755)
        cls.bash = InteractiveBash(cls.folder)

    @classmethod
    def tearDownClass(cls):
        cls.bash.close()
        shutil.rmtree(cls.folder)

    def test_tab_completes_the_word_as_typed(self):
        # Typed (\t is Tab), then what the completed line holds.
        cases = [
            ("sercon rx\tX", "<rx-timeout:X>"),         # a keyword stays open
            ("sercon flow:r\tX", "<flow:rtscts><X>"),   # a value, after the ':'
            ("sercon COMMANDS:1\tX", "<COMMANDS:1><X>"),
            ('sercon end:"a b" flow:xon\tX', "<end:a b><flow:xonxoff><X>"),
            ("sercon device:/dev/serial/\tX",
             "<device:/dev/serial/by-id/usb-FTDI_FT232R-if00-port0><X>"),
            ("sercon com:1 /dev/ttyU\tX", "<com:1></dev/ttyUSB0><X>"),
        ]
        for keys, line in cases:
            with self.subTest(keys=keys):
                self.assertEqual(self.bash.run(keys), line)


if __name__ == "__main__":
    COMPLETION, SERCON = sys.argv[1], os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
