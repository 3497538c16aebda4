#!/usr/bin/env python3
"""The demo modem serves one program after another on its tty.

    test_demo_modem.py <demo_modem> <sercon>
"""

import subprocess
import sys
import unittest

MODEM = SERCON = None
RUN_TIMEOUT = 60  # seconds; a generous bound for a loaded machine


def run_sercon(path, script):
    return subprocess.run([SERCON, "device:" + path, "rx-timeout:500"],
                          input=script, capture_output=True,
                          timeout=RUN_TIMEOUT)


class DemoModem(unittest.TestCase):
    def setUp(self):
        self.modem = subprocess.Popen([MODEM, "--seconds", "120"],
                                      stdout=subprocess.PIPE)
        self.path = self.modem.stdout.readline().decode().strip()

    def tearDown(self):
        self.modem.terminate()
        self.modem.wait(timeout=RUN_TIMEOUT)
        self.modem.stdout.close()

    def test_serves_again_after_a_client_and_stty_have_closed(self):
        subprocess.run(["stty", "-F", self.path], capture_output=True,
                       check=True, timeout=RUN_TIMEOUT)
        first = run_sercon(self.path, b"AT\n")
        second = run_sercon(self.path, b"ATX\nATZ\n")
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertEqual(first.stdout, b"AT\nOK\n")
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(second.stdout, b"ATX\nERROR\nATZ\nOK\n")
        self.assertIsNone(self.modem.poll(), "the modem is still serving")

    def test_ends_on_sigterm(self):
        self.modem.terminate()
        self.assertEqual(self.modem.wait(timeout=RUN_TIMEOUT), 0)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    MODEM, SERCON = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
