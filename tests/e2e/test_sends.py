"""A send is done when it has gone out: sercon against a device that stops
reading and one that reads slowly."""

import unittest

import ptydevice
from ptydevice import Device, run_sercon

LINE = b"x" * 126 + b"\n"


class StalledLine(unittest.TestCase):
    def test_send_fails_about_tx_ms_after_the_pty_is_full(self):
        # The pty takes some tens of KB before a write blocks; from then
        # on nothing moves, and the send must fail after about 1000 ms
        # (not tx x (n + 1), two minutes for a line this long).
        with Device(hold_reading=60) as device:
            run = run_sercon(["device:" + device.path, "rx-timeout:1",
                              "tx-timeout:1000"], LINE * 2000, timeout=60)
        self.assertEqual(run.status, 1)
        self.assertTrue(run.stderr.endswith(
            b"Error sending to com: Connection timed out\n"), run.stderr)
        self.assertGreaterEqual(run.seconds, 1.0)
        self.assertLess(run.seconds, 20)


class SlowDevice(unittest.TestCase):
    def test_every_byte_arrives_however_long_it_takes(self):
        lines = 300  # about 38 KB: more than the pty holds
        with Device(read_size=512, read_gap=0.02) as device:
            run = run_sercon(["device:" + device.path, "rx-timeout:1",
                              "tx-timeout:500"], LINE * lines, timeout=120)
            sent = LINE.rstrip(b"\n") + b"\r"
            for _ in range(200):
                if len(device.received) >= len(sent) * lines:
                    break
                import time
                time.sleep(0.05)
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(device.received, sent * lines)


if __name__ == "__main__":
    ptydevice.main()
