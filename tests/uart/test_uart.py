"""sercon on a real UART driver: the static program in a QEMU guest on com:2.

Each test class is one guest boot; its cases run in order in that boot and
the test methods look at their results.  Run one boot:
    test_uart.py qemu=PATH kernel=PATH busybox=PATH sercon=PATH \
        uartctl=PATH shim=PATH wire|lines [unittest options]
(ctest does: ctest -R uart_).  test_uart.py --list names the boots.
"""

import sys
import threading
import unittest

import rig
from rig import Case, Device, sercon_case

PARTS = dict(a.split("=", 1) for a in sys.argv[1:] if "=" in a)
BOOTS = {"wire": "WireBoot", "lines": "LinesBoot"}
ENOUGH = 60.0  # seconds: far beyond any case here, short of a hang

# The line goes down to 1200 bit/s before a case that sets a speed, so
# that the case's own setting shows in the trace.
SLOW_LINE = "stty -F /dev/ttyS1 1200 hupcl"
HELD_FOR = 1.5  # seconds the device holds CTS off before it lets go
FLOOD_LINES = 6000  # 66 KB: often enough for the tty to throttle the line
# An ESP32's reset from commands:2: DTR off (the boot pin stays high) with
# RTS on holds EN low, 100 ms, then RTS off lets the chip boot; \c types no
# Enter into the board.
ESP32_RESET = b"v\\+``\\-\\c"


class BootCase(unittest.TestCase):
    """Boots once for the class; each test checks one case of the boot."""

    answers = {}
    line = "socket"
    boot = None
    boot_type = rig.Boot

    @classmethod
    def setUpClass(cls):
        if not PARTS:
            raise unittest.SkipTest("no parts given on the command line")
        cls.device = Device(cls.answers_for())
        cls.boot = cls.boot_type(PARTS, cls.cases_for(), cls.device,
                                 cls.line).run()
        sys.stderr.write("%s: boot %.1f s, whole run %.1f s\n" % (
            cls.__name__, cls.boot.boot_seconds or -1, cls.boot.run_seconds))

    @classmethod
    def answers_for(cls):
        return cls.answers

    @classmethod
    def cases_for(cls):
        return []

    def result(self, name):
        """The case's result; fails with the console and device log unless
        the guest ran to its end and the case has a trace window."""
        boot = self.boot
        self.assertTrue(boot.finished(), boot.explain(name))
        result = boot.results.get(name)
        self.assertIsNotNone(result, boot.explain(name))
        self.assertIsNotNone(result.window, "no trace window\n" + boot.explain(name))
        return result

    def explain(self, name):
        return self.boot.explain(name)


class WireBoot(BootCase):
    """The socket device: exchanges, speeds, DTR and RTS, a held port, and
    last of all the device closing its socket."""

    answers = {
        b"AT": [b"OK\r\n"],
        b"ATI": [b"one\rtwo\rOK\r\n"],
        b"HOLD": [b"held\r\n"],
        b"FLOOD": [b"".join(b"line %04d\r\n" % i for i in range(FLOOD_LINES))],
        b"BYE": [b"bye\r\n", 0.5, lambda: WireBoot.device.line.hang_up()],
        b"MEASURE": [b"wait\r\n", 1.0, b"4.2 V\r\nOK\r\n"],
        b"ATX": [b"ERROR\r\n"],
        b"XO": [b"O\x13K\x11\r\n"],
    }

    speeds = [115200, 9600]
    dtr_lines = [
        # (name, input line, what the trace shows between open and close)
        ("dtr_down", b"HELLOvWORLD",
         [b"HELLO", ("DTR", False), b"WORLD\r"]),
        ("dtr_down_up", b"AvB^C",
         [b"A", ("DTR", False), b"B", ("DTR", True), b"C\r"]),
        ("dtr_reset", b"ATZ0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZv`^",
         [b"ATZ0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", ("DTR", False),
          ("DTR", True), b"\r"]),
    ]
    # A first sercon holds the port (its device has answered, so the port
    # is fully set up) while a second one tries to open it: as root, or as
    # the user that $as runs it as.  Its time-out leaves a busy host room to
    # answer; a later answer would show only after the pauses, when the
    # holder is about to let go.
    held_port = r"""
as=${as:-}
chmod 666 /dev/ttyS1
sercon com:2 rx-timeout:1000 commands:1 </tmp/in >/tmp/out1 2>/tmp/err1 &
holder=$!
wait_for held /tmp/out1
$as uartctl timed /tmp/ms sercon com:2 </dev/null >/tmp/out 2>/tmp/err
rc=$?
wait $holder
echo "holder=$?" >/tmp/extra
cat /tmp/out1 >>/tmp/extra
"""

    # hupcl:0 on a port whose close drops DTR, then a run without it: the
    # tty keeps HUPCL cleared after the first, so neither close drops a
    # line, nor does the second open make an edge.
    lines_kept_up = r"""
run_sercon com:2 hupcl:0 rx-timeout:100
first=$rc
run_sercon com:2 rx-timeout:100
[ $first = 0 ] || rc=$first
stty -F /dev/ttyS1 -a 2>/dev/null | grep -o -- -hupcl >/tmp/extra
"""

    # The port's settings before the case and after it, as stty saves them.
    kept_settings = r"""
stty -F /dev/ttyS1 -g >/tmp/before 2>/dev/null
run_sercon com:2 baud:%d rx-timeout:200
{ cat /tmp/before; stty -F /dev/ttyS1 -g; } >/tmp/extra 2>/dev/null
"""
    # SIGTERM while the run pauses: the port is given back as at a normal
    # end, so that an unprivileged sercon can have it next.  The answer has
    # half a second to come; a second after it the run is well inside its
    # ten seconds of pauses.
    signal_end = r"""
stty -F /dev/ttyS1 -g >/tmp/before 2>/dev/null
chmod 666 /dev/ttyS1
sercon com:2 rx-timeout:500 commands:1 </tmp/in >/tmp/out 2>/tmp/err &
holder=$!
wait_for held /tmp/out
sleep 1
kill -TERM $holder
wait $holder
rc=$?
{ cat /tmp/before; stty -F /dev/ttyS1 -g; } >/tmp/extra 2>/dev/null
echo AT >/tmp/in2
uartctl as 1000 sercon com:2 rx-timeout:200 </tmp/in2 >>/tmp/extra 2>&1
echo "second=$?" >>/tmp/extra
"""
    # A descriptor inherited from the shell: set up for the run, then its
    # own settings back.  The descriptor is opened below timeout, whose
    # watcher would otherwise hold the port open for a second after.
    inherited = r"""
stty -F /dev/ttyS1 -g >/tmp/before 2>/dev/null
uartctl timed /tmp/ms timeout -s KILL 90 sh -c \
  'exec sercon handle:3 baud:9600 rx-timeout:200 3<>/dev/ttyS1' \
  </tmp/in >/tmp/out 2>/tmp/err
rc=$?
{ cat /tmp/before; stty -F /dev/ttyS1 -g; } >/tmp/extra 2>/dev/null
"""
    # (rate, whether the emulated 16550 on its 1.8432 MHz clock runs it)
    rates = [(14400, True), (230400, False), (250000, False)]

    # The line settings around a run with these arguments, as above.
    kept_line = r"""
stty -F /dev/ttyS1 -g >/tmp/before 2>/dev/null
run_sercon com:2 rx-timeout:300 %s
{ cat /tmp/before; stty -F /dev/ttyS1 -g; } >/tmp/extra 2>/dev/null
"""
    # (name, arguments, QEMU's line parameters as the first byte went out,
    # the line control register's format bits then): word length, stop
    # bits, parity enable, even and stick parity.  Mark and space show
    # only in the register, QEMU reading stick parity as odd or even.
    formats = [
        ("default", [], (9600, "N", "8", "1"), 0x03),
        ("7E1_none", ["format:7E1", "flow:none"], (9600, "E", "7", "1"), 0x1A),
        ("8O2_rtscts", ["baud:19200", "format:8o2", "flow:rtscts"],
         (19200, "O", "8", "2"), 0x0F),
        ("5N2_xonxoff", ["format:5N2", "flow:xonxoff"], (9600, "N", "5", "2"),
         0x04),
        ("6E1", ["format:6e1"], (9600, "E", "6", "1"), 0x19),
        ("7M1", ["format:7M1"], (9600, "O", "7", "1"), 0x2A),
        ("8S1_rtscts", ["format:8S1", "flow:rtscts"], (9600, "E", "8", "1"),
         0x3B),
    ]

    @classmethod
    def cases_for(cls):
        cases = []
        for speed in cls.speeds:
            cases.append(sercon_case(
                "exchange_%d" % speed,
                ["com:2", "baud:%d" % speed, "rx-timeout:300"],
                b"AT\nATI\n", before=SLOW_LINE))
        for name, text, _ in cls.dtr_lines:
            cases.append(sercon_case(name, ["com:2", "rx-timeout:100",
                                            "commands:1"], text + b"\n"))
        cases.append(sercon_case("break", ["com:2", "commands:2",
                                           "rx-timeout:100"], b"AT\\KZ\n"))
        # With the handshake the driver owns RTS and an RTS command is
        # refused; without it (the default) the cases drive RTS.  RTS is
        # up from the open, so the refused command lowers it: obeyed, it
        # would show.  The device leaves the line unanswered: the run ends
        # at the refusal without reading, and an answer that came while
        # sercon gives the port its own settings back (echo on) would be
        # echoed by the tty into this case's trace.
        cases.append(sercon_case("rts_refused", ["com:2", "commands:2",
                                                 "flow:rtscts",
                                                 "rx-timeout:100"],
                                 b"QUIET|\\-B\n"))
        cases.append(sercon_case("rts_order", ["com:2", "commands:2",
                                               "rx-timeout:100"],
                                 b"A\\-B\\+C\n"))
        cases.append(sercon_case("esp32_reset", ["com:2", "commands:2",
                                                 "rx-timeout:100"],
                                 ESP32_RESET + b"\n"))
        cases.append(sercon_case("close_hupcl", ["com:2"], b"",
                                 before="stty -F /dev/ttyS1 hupcl"))
        cases.append(sercon_case("close_no_hupcl", ["com:2"], b"",
                                 before="stty -F /dev/ttyS1 -hupcl"))
        cases.append(Case("hupcl_0_then_again", cls.lines_kept_up, b"AT\n",
                          before="stty -F /dev/ttyS1 hupcl"))
        cases.append(Case("held_port_unprivileged", "as='uartctl as 1000'\n"
                          + cls.held_port, b"HOLD\n~~~\n",
                          before="stty -F /dev/ttyS1 hupcl"))
        cases.append(Case("held_port", cls.held_port, b"HOLD\n~~~\n"))
        cases.append(Case("signal_end", cls.signal_end,
                          b"HOLD\n" + b"~" * 10 + b"\n", before=SLOW_LINE))
        cases.append(Case("settings_after_run", cls.kept_settings % 115200,
                          b"AT\n", before="stty -F /dev/ttyS1 1200 -crtscts"))
        cases.append(Case("inherited", cls.inherited, b"AT\n",
                          before=SLOW_LINE))
        for rate, _ in cls.rates:
            cases.append(Case("rate_%d" % rate, cls.kept_settings % rate,
                              b"AT\n", before=SLOW_LINE))
        for name, args, _, _ in cls.formats:
            arguments = " ".join(["baud:9600"] * ("baud:19200" not in args)
                                 + args)
            cases.append(Case("format_" + name, cls.kept_line % arguments,
                              b"AT\n", before=SLOW_LINE))
        for flow in ("", "flow:xonxoff"):
            cases.append(sercon_case("xon_xoff_" + (flow[5:] or "default"),
                                     ["com:2", "rx-timeout:300"]
                                     + ([flow] if flow else []), b"XO\n"))
        cases.append(sercon_case("flood", ["com:2", "rx-timeout:300"],
                                 b"FLOOD\nAT\n"))
        cases.append(sercon_case("list", ["list"]))
        cases.append(sercon_case(
            "answer_ends", ["com:2", "baud:115200", "end:OK", "fail:ERROR",
                            "rx-timeout:3000"], b"AT\nMEASURE\nATX\nATI\n"))
        cases.append(sercon_case("device_hangs_up", ["com:2", "rx-timeout:300"],
                                 b"AT\nBYE\nAT\nATI\n"))
        return cases

    def test_exchange_at_each_speed(self):
        for speed in self.speeds:
            name = "exchange_%d" % speed
            with self.subTest(speed=speed):
                result = self.result(name)
                self.assertEqual(result.status, 0, self.explain(name))
                self.assertEqual(result.stdout, b"OK\none\ntwo\nOK\n",
                                 self.explain(name))
                self.assertEqual(result.window.transmitted(), b"AT\rATI\r",
                                 self.explain(name))
                self.assertEqual(result.window.speed_at_first_byte(),
                                 (speed, "N", "8", "1"), self.explain(name))

    def test_dtr_changes_follow_the_text_before_them(self):
        for name, _, expected in self.dtr_lines:
            with self.subTest(name):
                result = self.result(name)
                self.assertEqual(result.status, 0, self.explain(name))
                # Open raises both lines, close (HUPCL) drops what is up.
                sequence = result.window.sequence()
                self.assertEqual(sequence[:2], [("DTR", True), ("RTS", True)],
                                 self.explain(name))
                self.assertEqual(sequence[2:2 + len(expected)], expected,
                                 self.explain(name))
                rest = sequence[2 + len(expected):]
                self.assertIn(("RTS", False), rest, self.explain(name))
                self.assertFalse(result.window.final_mcr() & rig.MCR_DTR)

    def test_answers_end_at_their_end_line(self):
        # Each answer ends at its OK or ERROR, not three seconds of quiet
        # later; the second's pause is awaited, and the refusal counts.
        name = "answer_ends"
        result = self.result(name)
        self.assertEqual(result.status, 1, self.explain(name))
        self.assertEqual(result.stdout,
                         b"OK\nwait\n4.2 V\nOK\nERROR\none\ntwo\nOK\n",
                         self.explain(name))
        self.assertTrue(result.stderr.endswith(
            b'Error from device: ERROR (to "ATX")\n'), self.explain(name))
        self.assertEqual(result.window.transmitted(), b"AT\rMEASURE\rATX\rATI\r",
                         self.explain(name))
        self.assertGreaterEqual(result.ms, 1000, self.explain(name))
        self.assertLess(result.ms, 9000, self.explain(name))

    def test_reset_pulse_lasts_the_pause(self):
        result = self.result("dtr_reset")
        edges = result.window.edges(rig.MCR_DTR)
        self.assertEqual([level for _, level in edges][:3], [True, False, True],
                         self.explain("dtr_reset"))
        low = edges[2][0] - edges[1][0]
        self.assertGreaterEqual(low, 0.045, self.explain("dtr_reset"))
        self.assertLess(low, 5.0, self.explain("dtr_reset"))

    def test_break_follows_the_text_and_lasts_its_time(self):
        name = "break"
        result = self.result(name)
        self.assertEqual(result.status, 0, self.explain(name))
        sequence = result.window.sequence()
        self.assertEqual(sequence[2:6], [b"AT", ("BREAK", True),
                                         ("BREAK", False), b"Z\r"],
                         self.explain(name))
        (start, _), (end, _) = result.window.break_edges()
        # 250 ms in the guest; its clock and the trace's stamps may drift
        # apart a little under emulation, but not by a factor.
        self.assertGreaterEqual(end - start, 0.2, self.explain(name))
        self.assertLess(end - start, 2.0, self.explain(name))

    def test_rts_under_the_handshake_is_refused(self):
        name = "rts_refused"
        result = self.result(name)
        self.assertEqual(result.status, 1, self.explain(name))
        self.assertTrue(result.stderr.endswith(
            b"Error sending to com: RTS is under flow control\n"),
            self.explain(name))
        # Nothing after the refusal goes out, and RTS stays up until the
        # close drops both lines (HUPCL).
        self.assertEqual(result.window.sequence(),
                         [("DTR", True), ("RTS", True), b"QUIET\r",
                          ("DTR", False), ("RTS", False)], self.explain(name))

    def test_rts_changes_follow_the_text_before_them(self):
        name = "rts_order"
        result = self.result(name)
        self.assertEqual(result.status, 0, self.explain(name))
        self.assertEqual(result.window.sequence()[:7],
                         [("DTR", True), ("RTS", True), b"A", ("RTS", False),
                          b"B", ("RTS", True), b"C\r"], self.explain(name))

    def test_esp32_reset_holds_en_low_for_the_pause(self):
        name = "esp32_reset"
        result = self.result(name)
        self.assertEqual(result.status, 0, self.explain(name))
        # Open raises both lines; RTS is up already when \+ asks for it.
        self.assertEqual(result.window.sequence()[:4],
                         [("DTR", True), ("RTS", True), ("DTR", False),
                          ("RTS", False)], self.explain(name))
        self.assertEqual(result.window.transmitted(), b"", self.explain(name))
        dtr_down = result.window.edges(rig.MCR_DTR)[1][0]
        rts_down = result.window.edges(rig.MCR_RTS)[1][0]
        self.assertGreaterEqual(rts_down - dtr_down, 0.095, self.explain(name))
        self.assertLess(rts_down - dtr_down, 5.0, self.explain(name))

    def test_close_drops_the_lines_only_with_hupcl(self):
        result = self.result("close_hupcl")
        self.assertEqual(result.status, 0, self.explain("close_hupcl"))
        self.assertEqual(result.window.sequence(),
                         [("DTR", True), ("RTS", True),
                          ("DTR", False), ("RTS", False)],
                         self.explain("close_hupcl"))
        result = self.result("close_no_hupcl")
        self.assertEqual(result.status, 0, self.explain("close_no_hupcl"))
        window = result.window
        self.assertEqual([e for e in window.sequence() if e[1] is False], [],
                         self.explain("close_no_hupcl"))
        self.assertEqual(window.final_mcr() & (rig.MCR_DTR | rig.MCR_RTS),
                         rig.MCR_DTR | rig.MCR_RTS, self.explain("close_no_hupcl"))
        self.assertTrue(window.mcr_values(), "sercon never set the lines\n"
                        + self.explain("close_no_hupcl"))

    def test_hupcl_0_keeps_the_lines_up_across_runs(self):
        name = "hupcl_0_then_again"
        result = self.result(name)
        self.assertEqual(result.status, 0, self.explain(name))
        self.assertEqual(result.stdout, b"OK\n", self.explain(name))
        # One rise at the first open; the two closes and the second open
        # leave DTR and RTS as they are.
        self.assertEqual(result.window.sequence(),
                         [("DTR", True), ("RTS", True), b"AT\rAT\r"],
                         self.explain(name))
        self.assertEqual(result.extra, b"-hupcl\n", self.explain(name))

    def test_a_held_port_refuses_a_second_sercon(self):
        for name in ("held_port_unprivileged", "held_port"):
            with self.subTest(name):
                result = self.result(name)
                self.assertEqual(result.status, 1, self.explain(name))
                self.assertIn(b"Error opening com: Device or resource busy",
                              result.stderr, self.explain(name))
                self.assertTrue(result.extra.startswith(b"holder=0\nheld\n"),
                                self.explain(name))
                # The refused one changed nothing of the holder's line.
                self.assertEqual(result.window.transmitted(), b"HOLD\r\r",
                                 self.explain(name))

    def test_a_signal_gives_the_port_back(self):
        name = "signal_end"
        result = self.result(name)
        self.assertEqual(result.status, 128 + 15, self.explain(name))
        self.assertEqual(result.stdout, b"held\n", self.explain(name))
        before, after, rest = result.extra.split(b"\n", 2)
        self.assertEqual(after, before, self.explain(name))
        self.assertTrue(rest.endswith(b"OK\nsecond=0\n"), self.explain(name))
        # The holder's close dropped DTR (HUPCL) as at a normal end, and
        # soon: the signal cut its 10 s of pauses short.
        edges = result.window.edges(rig.MCR_DTR)
        self.assertEqual([level for _, level in edges][:2], [True, False],
                         self.explain(name))
        self.assertLess(edges[1][0] - edges[0][0], 7.0, self.explain(name))

    def assert_settings_kept(self, name, result):
        before, _, after = result.extra.partition(b"\n")
        self.assertTrue(before, self.explain(name))
        self.assertEqual(after.strip(), before, self.explain(name))

    def test_an_opened_port_gets_its_settings_back(self):
        name = "settings_after_run"
        result = self.result(name)
        self.assertEqual(result.status, 0, self.explain(name))
        self.assert_settings_kept(name, result)
        window = result.window
        self.assertEqual(window.speed_at_first_byte()[0], 115200,
                         self.explain(name))
        speeds = [v for _, kind, v in window.events if kind == "speed"]
        self.assertEqual(speeds[-1][0], 1200, self.explain(name))

    def test_an_inherited_port_gets_its_settings_back(self):
        name = "inherited"
        result = self.result(name)
        self.assertEqual(result.status, 0, self.explain(name))
        self.assertEqual(result.stdout, b"OK\n", self.explain(name))
        self.assert_settings_kept(name, result)
        self.assertEqual(result.window.speed_at_first_byte()[0], 9600,
                         self.explain(name))

    def test_rates_the_uart_cannot_run_are_refused(self):
        for rate, runs in self.rates:
            name = "rate_%d" % rate
            with self.subTest(rate=rate):
                result = self.result(name)
                self.assert_settings_kept(name, result)
                if runs:
                    self.assertEqual(result.status, 0, self.explain(name))
                    self.assertEqual(result.stdout, b"OK\n", self.explain(name))
                    self.assertEqual(result.window.speed_at_first_byte()[0],
                                     rate, self.explain(name))
                    continue
                self.assertEqual(result.status, 1, self.explain(name))
                self.assertIn(b"Error opening com: speed %d not supported"
                              % rate, result.stderr, self.explain(name))
                self.assertEqual(result.window.transmitted(), b"",
                                 self.explain(name))

    def test_each_format_reaches_the_uart_and_the_line_is_given_back(self):
        for name, _, parameters, lcr in self.formats:
            name = "format_" + name
            with self.subTest(name):
                result = self.result(name)
                self.assertEqual((result.status, result.stdout), (0, b"OK\n"),
                                 self.explain(name))
                self.assertEqual(result.window.transmitted(), b"AT\r",
                                 self.explain(name))
                self.assertEqual(result.window.speed_at_first_byte(),
                                 parameters, self.explain(name))
                # The driver sets even parity select whenever PARODD is
                # off, parity or not; it means nothing then.
                got = result.window.lcr_at_first_byte() & 0x3F
                if not got & 0x08:
                    got &= ~0x30
                self.assertEqual(got, lcr, self.explain(name))
                self.assert_settings_kept(name, result)
                speeds = [v for _, kind, v in result.window.events
                          if kind == "speed"]
                self.assertEqual(speeds[-1], (1200, "N", "8", "1"),
                                 self.explain(name))

    def test_xon_and_xoff_are_data_unless_asked_for(self):
        # The 8250 driver's tty takes them as its own with flow:xonxoff.
        for name, printed in (("xon_xoff_default", b"O\x13K\x11\n"),
                              ("xon_xoff_xonxoff", b"OK\n")):
            with self.subTest(name):
                result = self.result(name)
                self.assertEqual((result.status, result.stdout), (0, printed),
                                 self.explain(name))

    def test_a_long_answer_arrives_whole(self):
        # Many times the tty's buffer: the tty may throttle the line with
        # RTS (CRTSCTS works on input too) while sercon catches up.
        result = self.result("flood")
        self.assertEqual(result.status, 0, self.explain("flood"))
        expected = b"".join(b"line %04d\n" % i for i in range(FLOOD_LINES))
        self.assertEqual(result.stdout, expected + b"OK\n", self.explain("flood"))
        # Throttled or not, RTS is up again when AT goes out.
        self.assertTrue(result.window.transmitted().endswith(b"AT\r"))
        self.assertTrue(result.window.mcr_at_last_byte() & rig.MCR_RTS,
                        self.explain("flood"))

    def test_the_list_names_the_ports_that_have_a_uart(self):
        # ttyS2 and ttyS3 exist too, as ports the kernel found no UART for.
        result = self.result("list")
        self.assertEqual(result.status, 0, self.explain("list"))
        self.assertEqual(result.stdout, b"/dev/ttyS0\n/dev/ttyS1\n",
                         self.explain("list"))

    def test_a_device_that_hangs_up_ends_no_run(self):
        name = "device_hangs_up"
        result = self.result(name)
        # The 16550 cannot tell that nobody listens: what it sent after the
        # hang-up went out as far as the driver can know, so status 0.
        self.assertEqual(result.status, 0, self.explain(name))
        self.assertEqual(result.stdout, b"OK\nbye\n", self.explain(name))
        self.assertLess(result.ms, ENOUGH * 1000, self.explain(name))
        self.assertEqual(result.window.transmitted(), b"AT\rBYE\rAT\rATI\r",
                         self.explain(name))
        self.assertEqual(self.boot.received_during(name), b"AT\rBYE\r",
                         self.explain(name))


class LinesBoot(BootCase):
    """The device on a pseudo-terminal, driving CTS, CD and DSR."""

    line = "pty"
    raised = []  # when the device let CTS go again, in order
    long_line = b"L" + b"0123456789" * 10 + b"E"
    never = b"NEVER" + b"-" * 60
    three_wire = b"WIRES" + b"3" * 60

    @classmethod
    def set_lines(cls, **levels):
        cls.device.line.set_lines(**levels)

    @classmethod
    def hold_cts(cls, seconds):
        """CTS off now, on again after `seconds`."""
        cls.set_lines(cts=False)

        def release():
            cls.raised.append(rig.clock())
            cls.set_lines(cts=True)
        threading.Timer(seconds, release).start()

    @classmethod
    def answers_for(cls):
        return {b"AT": [b"OK\r\n"],
                b"HANGUP": [b"NO CARRIER\r\n",
                            lambda: cls.set_lines(cd=False, dsr=False)],
                b"STALL": [b"OK\r\n", lambda: cls.hold_cts(1.0)]}

    @classmethod
    def cases_for(cls):
        return [
            Case("carrier_drop",
                 "run_sercon com:2 rx-timeout:300\n"
                 "uartctl lines /dev/ttyS1 >/tmp/extra 2>&1",
                 b"AT\nHANGUP\nAT\n"),
            sercon_case("cts_stall", ["com:2", "flow:rtscts", "rx-timeout:200",
                                      "tx-timeout:1500"], cls.never + b"\n",
                        host_ready=lambda boot: cls.set_lines(
                            cts=False, cd=True, dsr=True)),
            # Without flow: a three-wire line: CTS stays off, and the
            # line goes out all the same.
            sercon_case("cts_off_flow_default",
                        ["com:2", "rx-timeout:300", "tx-timeout:1500"],
                        b"AT\n" + cls.three_wire + b"\n",
                        host_ready=lambda boot: cls.set_lines(cts=False)),
            sercon_case("cts_off_flow_none",
                        ["com:2", "flow:none", "rx-timeout:300",
                         "tx-timeout:1500"], b"AT\n",
                        host_ready=lambda boot: cls.set_lines(cts=False)),
            sercon_case("cts_held_then_raised",
                        ["com:2", "flow:rtscts", "rx-timeout:300",
                         "tx-timeout:6000"],
                        b"STALL\n" + cls.long_line + b"\n",
                        host_ready=lambda boot: cls.hold_cts(HELD_FOR)),
            # The text before a DTR change waits behind CTS: the change
            # must wait for it, not overtake it.
            sercon_case("dtr_after_held_text",
                        ["com:2", "flow:rtscts", "rx-timeout:100",
                         "tx-timeout:6000", "commands:1"],
                        b"RESETv`^\n",
                        host_ready=lambda boot: cls.hold_cts(HELD_FOR)),
        ]

    def test_a_carrier_drop_ends_no_run(self):
        result = self.result("carrier_drop")
        # CLOCAL: the port is a three-wire line to sercon, carrier or not.
        self.assertEqual(result.status, 0, self.explain("carrier_drop"))
        self.assertEqual(result.stdout, b"OK\nNO CARRIER\nOK\n",
                         self.explain("carrier_drop"))
        self.assertEqual(result.window.transmitted(), b"AT\rHANGUP\rAT\r")
        # The guest's driver did see the carrier go.
        self.assertNotIn(b"CD", result.extra, self.explain("carrier_drop"))
        self.assertNotIn(b"DSR", result.extra, self.explain("carrier_drop"))

    def test_a_send_that_cts_holds_off_fails_after_the_write_time_out(self):
        name = "cts_stall"
        result = self.result(name)
        self.assertEqual(result.status, 1, self.explain(name))
        # The port says CTS is off, and the reason says so.
        self.assertIn(b"Error sending to com: Connection timed out (CTS is "
                      b"off; flow:none if the line has no CTS)\n",
                      result.stderr, self.explain(name))
        # About tx ms, not tx for every byte (which would be 100 s here).
        self.assertGreaterEqual(result.ms, 1400, self.explain(name))
        self.assertLess(result.ms, 20000, self.explain(name))
        self.assertEqual(result.window.transmitted(), b"", self.explain(name))
        # The purge at close took the text: it never went out, not even once
        # the next case let CTS go.
        self.assertNotIn(b"NEVER", self.device.received, self.explain(name))

    def test_without_the_handshake_a_send_goes_out_while_cts_is_off(self):
        for name, sent in (("cts_off_flow_default",
                            b"AT\r" + self.three_wire + b"\r"),
                           ("cts_off_flow_none", b"AT\r")):
            with self.subTest(name):
                result = self.result(name)
                self.assertEqual(result.status, 0, self.explain(name))
                self.assertEqual(result.stdout, b"OK\n", self.explain(name))
                self.assertEqual(self.boot.received_during(name), sent,
                                 self.explain(name))

    def test_a_send_held_off_for_less_than_the_time_out_goes_out_whole(self):
        name = "cts_held_then_raised"
        result = self.result(name)
        self.assertEqual(result.status, 0, self.explain(name))
        self.assertEqual(result.stdout, b"OK\n", self.explain(name))
        self.assertEqual(self.boot.received_during(name),
                         b"STALL\r" + self.long_line + b"\r", self.explain(name))
        self.assertGreaterEqual(len(self.raised), 2, self.explain(name))
        # Nothing went out while CTS was off, before either release.
        self.assertGreaterEqual(self.device.arrival(b"STALL\r"), self.raised[0],
                                self.explain(name))
        self.assertGreaterEqual(self.device.arrival(self.long_line), self.raised[1],
                                self.explain(name))


    def test_a_dtr_change_waits_for_the_text_that_cts_holds_back(self):
        name = "dtr_after_held_text"
        result = self.result(name)
        self.assertEqual(result.status, 0, self.explain(name))
        self.assertEqual(result.window.sequence()[:6],
                         [("DTR", True), ("RTS", True), b"RESET",
                          ("DTR", False), ("DTR", True), b"\r"],
                         self.explain(name))
        self.assertGreaterEqual(self.device.arrival(b"RESET"), self.raised[-1],
                                self.explain(name))


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        print("\n".join(BOOTS))
        sys.exit(0)
    args = [BOOTS.get(a, a) for a in sys.argv[1:] if "=" not in a]
    unittest.main(argv=[sys.argv[0]] + args)
