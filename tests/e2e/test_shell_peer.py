"""sercon as the terminal of a shell on the far side of a pty pair made by
socat: commands go in, their output comes back."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import ptydevice
from ptydevice import run_sercon


class ShellPeer(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="sercon-e2e-")
        self.tty = os.path.join(self.folder, "tty")
        self.socat = subprocess.Popen(
            ["socat", "PTY,link=%s,raw,echo=0,wait-slave" % self.tty,
             "EXEC:sh,pty,stderr,setsid,ctty,sane"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            env=dict(os.environ, PS1="", ENV=""))  # no prompt in the output
        deadline = time.monotonic() + 10
        while not os.path.exists(self.tty):
            if time.monotonic() > deadline or self.socat.poll() is not None:
                self.fail("socat made no pty")
            time.sleep(0.05)

    def tearDown(self):
        self.socat.terminate()
        try:
            self.socat.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.socat.kill()
            self.socat.wait()
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_commands_go_in_and_output_comes_back(self):
        # Output that the echo of the command line cannot contain.
        run = run_sercon(["device:" + self.tty, "rx-timeout:1500"],
                         b"echo $((6*7))\n"
                         # The doubled backslash reaches sh as one.
                         b"printf 'x%s\\\\n' a b\n"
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
