"""A send is done when it has gone out: sercon against a device that stops
reading and one that reads slowly."""

import os
import signal
import subprocess
import time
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
            b"Error sending to " + device.path.encode() +
            b": Connection timed out\n"), run.stderr)
        self.assertGreaterEqual(run.seconds, 1.0)
        self.assertLess(run.seconds, 20)


class StalledHardware(unittest.TestCase):
    # The tty's queue is empty but the driver's own buffer does not drain
    # (a USB adapter while CTS stays off): played by a preloaded tcdrain()
    # that only a signal ends.
    def setUp(self):
        shim = os.environ.get("SERCON_TEST_DRIVER_FAULTS")
        if not shim:
            self.skipTest("SERCON_TEST_DRIVER_FAULTS names no preload")
        self.env = dict(os.environ, LD_PRELOAD=shim, SERCON_TEST_DRAIN="stall",
                        ASAN_OPTIONS="verify_asan_link_order=0")

    def test_send_fails_after_the_time_out(self):
        # A pty cannot say whether CTS is off, so even with the handshake
        # the reason is the plain one.
        for flow in ([], ["flow:rtscts"]):
            with self.subTest(flow=flow), Device() as device:
                run = run_sercon(["device:" + device.path, "tx-timeout:500"]
                                 + flow, b"AT\nATI\n", env=self.env,
                                 timeout=60)
                self.assertEqual(run.status, 1)
                self.assertTrue(run.stderr.endswith(
                    b"Error sending to " + device.path.encode() +
                    b": Connection timed out\n"),
                    run.stderr)
                self.assertGreaterEqual(run.seconds, 0.5)
                self.assertLess(run.seconds, 20)

    def test_no_time_out_waits_until_a_signal(self):
        with Device() as device:
            sercon = subprocess.Popen(
                [ptydevice.SERCON, "device:" + device.path, "tx-timeout:0"],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, env=self.env)
            sercon.stdin.write(b"AT\n")
            sercon.stdin.flush()
            time.sleep(1.5)
            still_sending = sercon.poll() is None
            sercon.send_signal(signal.SIGTERM)
            _, err = sercon.communicate(timeout=20)
        self.assertTrue(still_sending)
        self.assertEqual(sercon.returncode, -signal.SIGTERM)
        self.assertNotIn(b"Error", err)


class SlowDevice(unittest.TestCase):
    def test_every_byte_arrives_however_long_it_takes(self):
        # About 76 KB, far more than the pty holds: some 3 s at the
        # device's pace, longer than the time-out, which in turn leaves a
        # busy machine room to let the device read.
        lines = 600
        with Device(read_size=512, read_gap=0.02) as device:
            run = run_sercon(["device:" + device.path, "rx-timeout:1",
                              "tx-timeout:2000"], LINE * lines, timeout=120)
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
