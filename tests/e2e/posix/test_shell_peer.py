"""sercon as the terminal of a shell on the far side of a pty pair made by
socat: commands go in, their output comes back."""

import re
import shutil
import sys
import unittest

import ptydevice
from ptydevice import run_sercon


class ShellPeer(unittest.TestCase):
    def setUp(self):
        self.shell = ptydevice.ShellPty(prompt="")  # no prompt in the output
        self.tty = self.shell.path

    def tearDown(self):
        self.shell.stop()

    def test_commands_go_in_and_output_comes_back(self):
        # Output that the echo of the command line cannot contain.
        run = run_sercon(["device:" + self.tty, "rx-timeout:1500"],
                         b"echo $((6*7))\n"
                         # Text goes as text: the backslash reaches sh.
                         b"printf 'x%s\\n' a b\n"
                         b"echo done-$((1+1))\n")
        self.assertEqual(run.status, 0, run.stderr)
        out = run.stdout.decode()
        self.assertRegex(out, re.compile(r"^42$", re.M))
        self.assertRegex(out, re.compile(r"^xa\nxb$", re.M))
        self.assertRegex(out, re.compile(r"^done-2$", re.M))
        self.assertNotIn("\r", out)


if __name__ == "__main__":
    if shutil.which("socat") is None:
        print("socat is not installed", file=sys.stderr)
        sys.exit(77)
    ptydevice.main()
