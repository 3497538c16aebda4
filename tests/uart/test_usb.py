"""sercon on a USB serial adapter: QEMU's emulated FTDI chip on the guest's
ftdi_sio driver, the driver most users have (usb.py says how).  One boot;
its cases run in order and the test methods look at their results:
    test_usb.py qemu=PATH kernel=PATH modules=PATH busybox=PATH \
        sercon=PATH uartctl=PATH shim=PATH [unittest options]
(ctest does: ctest -R uart_usb).
"""

import sys
import unittest

import rig
import usb
from rig import Case, sercon_case
from test_uart import BootCase

ADAPTER = usb.ADAPTER
# The adapter goes down to 1200 bit/s before a case that sets a line, so
# that the case's own setting shows, and so does its return at close.
SLOW_ADAPTER = "stty -F %s 1200" % ADAPTER
EMPTY = usb.ASKED_EMPTY
RATE_TOLERANCE = 0.01  # the chip divides 3 MHz: 115200 runs at 115384


class UsbBoot(BootCase):
    """The scripted device on the adapter's far side: exchanges with the
    line set up in several ways, and DTR changes among the text."""

    boot_type = usb.UsbBoot
    seen = []  # (time, (speed, stop bits) of the host tty) at each AT

    # One row a line setting: (name, sercon's arguments after the port,
    # what the adapter is told before the first byte goes out: any of
    # "baud", "data" as (parity, data bits, stop bits), "flow" as
    # usb.FLOW_*, "refused" as a list of usb.REFUSED), or, for a setting
    # that sercon must refuse, a text of its error report.  A row's rate
    # must be one that termios names: the host's tty shows it exactly
    # (with the stop bits; data bits and parity only the trace shows).
    settings = [
        ("baud_115200", ["baud:115200"], {"baud": 115200, "data": ("N", 8, 1)}),
        ("baud_9600", ["baud:9600"], {"baud": 9600, "data": ("N", 8, 1)}),
        # Beyond the chip's 3 Mbit/s: the driver sets 9600 instead.
        ("baud_4000000", ["baud:4000000"], b"speed 4000000 not supported"),
        # No flow control unless asked: a three-wire adapter's CTS is off.
        ("flow_default", [], {"flow": usb.FLOW_NONE}),
        ("flow_rtscts", ["flow:rtscts"], {"flow": usb.FLOW_RTSCTS}),
        ("flow_xonxoff", ["flow:xonxoff"], {"flow": usb.FLOW_XONXOFF}),
        ("format_7E1", ["baud:9600", "format:7E1"],
         {"baud": 9600, "data": ("E", 7, 1)}),
        ("format_8O2", ["format:8O2"], {"data": ("O", 8, 2)}),
        # ftdi_sio puts cs8 back for 6 bits, which the read-back sees...
        ("format_6N1", ["format:6N1"], b"format 6N1 not supported"),
        # ...but keeps cs5 in termios while the chip is told 0 bits and
        # runs 8: only the adapter's own requests show it.
        ("format_5N1", ["format:5N1"],
         {"data": ("N", 8, 1), "refused": ["data_bits"]}),
    ]
    dtr_lines = [
        # (name, input line, what the adapter got between open and close):
        # each text before a DTR change is drained, which on an FTDI
        # means the driver asked the chip whether it has sent everything.
        ("dtr_down", b"HELLOvWORLD",
         [b"HELLO", EMPTY, ("DTR", False), b"WORLD\r"]),
        ("dtr_down_up", b"AvB^C",
         [b"A", EMPTY, ("DTR", False), b"B", EMPTY, ("DTR", True), b"C\r"]),
        ("dtr_reset", b"ATZ0123456789v`^",
         [b"ATZ0123456789", EMPTY, ("DTR", False), ("DTR", True), b"\r"]),
    ]

    @classmethod
    def answers_for(cls):
        def note_line():
            cls.seen.append((rig.clock(), cls.device.line.settings()))
        return {b"AT": [note_line, b"OK\r\n"], b"ATI": [b"one\rtwo\rOK\r\n"]}

    @classmethod
    def cases_for(cls):
        cases = [Case("attach", usb.ATTACH + "[ $rc = 0 ] && run_sercon list\n")]
        for name, args, _ in cls.settings:
            cases.append(sercon_case(name, [ADAPTER, *args, "rx-timeout:300"],
                                     b"AT\nATI\n", before=SLOW_ADAPTER))
        for name, text, _ in cls.dtr_lines:
            cases.append(sercon_case(name, [ADAPTER, "rx-timeout:100",
                                            "commands:1"], text + b"\n"))
        return cases

    def adapter_window(self, name):
        self.result(name)
        window = self.boot.window(name)
        self.assertIsNone(self.boot.trace_error, self.explain(name))
        self.assertIsNotNone(window, self.explain(name))
        return window

    def test_the_adapter_attaches_and_is_listed(self):
        result = self.result("attach")
        self.assertEqual(result.status, 0, self.explain("attach"))
        self.assertEqual(result.extra, b"", self.explain("attach"))
        self.assertEqual(result.stdout,
                         b"/dev/ttyS0\n/dev/ttyS1\n%s\n" % ADAPTER.encode(),
                         self.explain("attach"))

    def host_line_during(self, window):
        return [line for when, line in self.seen
                if window.start <= when <= window.end]

    def test_each_line_setting_reaches_the_adapter(self):
        for name, _, expected in self.settings:
            with self.subTest(name):
                result = self.result(name)
                window = self.adapter_window(name)
                if isinstance(expected, bytes):
                    self.assert_refused(name, result, window, expected)
                else:
                    self.assert_exchanged(name, result, window, expected)
                # At close, refused or not, the adapter gets its old speed back.
                self.assert_rate(window.last("baud"), 1200, name)

    def assert_rate(self, got, wanted, name):
        self.assertIsNotNone(got, self.explain(name))
        self.assertAlmostEqual(got, wanted, delta=wanted * RATE_TOLERANCE,
                               msg=self.explain(name))

    def assert_refused(self, name, result, window, report):
        self.assertEqual(result.status, 1, self.explain(name))
        self.assertIn(report, result.stderr, self.explain(name))
        self.assertEqual(window.transmitted(), b"", self.explain(name))

    def assert_exchanged(self, name, result, window, expected):
        self.assertEqual(result.status, 0, self.explain(name))
        self.assertEqual(result.stdout, b"OK\none\ntwo\nOK\n", self.explain(name))
        self.assertEqual(window.transmitted(), b"AT\rATI\r", self.explain(name))
        told = window.settings_at_first_byte()
        rate = expected.get("baud")
        if rate is not None:
            self.assert_rate(told.get("baud"), rate, name)
        others = [k for k in expected if k != "baud"]
        self.assertEqual({k: told.get(k) for k in others},
                         {k: expected[k] for k in others}, self.explain(name))
        # QEMU passes the speed and the stop bits on to the host's tty.
        host = self.host_line_during(result.window)
        self.assertEqual(len(host), 1, self.explain(name))
        if rate is not None:
            self.assertEqual(host[0][0], rate, self.explain(name))
        if "data" in told:
            self.assertEqual(host[0][1], told["data"][2], self.explain(name))

    def test_dtr_changes_follow_their_text_once_it_has_drained(self):
        for name, _, expected in self.dtr_lines:
            with self.subTest(name):
                result = self.result(name)
                self.assertEqual(result.status, 0, self.explain(name))
                sequence = self.adapter_window(name).sequence()
                # Open raises both lines, close (HUPCL) drops what is up.
                self.assertEqual(sequence[:2], [("DTR", True), ("RTS", True)],
                                 self.explain(name))
                self.assertEqual(sequence[2:2 + len(expected)], expected,
                                 self.explain(name))
                self.assertIn(("RTS", False), sequence[2 + len(expected):],
                              self.explain(name))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + [a for a in sys.argv[1:] if "=" not in a])
