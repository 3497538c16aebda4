"""sercon talking to a scripted device on a pseudo-terminal."""

import termios
import unittest

import ptydevice
from ptydevice import Device, answers, modem, run_sercon


class Exchange(unittest.TestCase):
    def test_commands_and_answers(self):
        with Device(modem()) as device:
            run = run_sercon(["device:" + device.path, "rx-timeout:1000"],
                             b"AT\nATI\nhello\n")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stdout, b"AT\nOK\nATI\nOK\nhello\nERROR\n")
        self.assertEqual(device.lines, [b"AT", b"ATI", b"hello"])
        self.assertIn(b"Opening " + device.path.encode(), run.stderr)
        self.assertTrue(run.stderr.startswith(b"sercon/posix " + ptydevice.VERSION))

    def test_flow_control_as_asked_and_none_without_it(self):
        # Without flow: every byte the device sends is data, 0x11 and 0x13
        # too; with flow:xonxoff the tty takes them as its own.  The
        # settings are the ones the device saw while the line was sent.
        table = {b"AT": [b"O\x13K\x11\r\n"]}
        none = (0, 0)
        for args, flags, printed in (
                ([], none, b"O\x13K\x11\n"),
                (["flow:none"], none, b"O\x13K\x11\n"),
                (["flow:rtscts"], (termios.CRTSCTS, 0), b"O\x13K\x11\n"),
                (["Flow:XonXoff"], (0, termios.IXON | termios.IXOFF),
                 b"OK\n")):
            with self.subTest(args=args), Device(answers(table)) as device:
                run = run_sercon(["device:" + device.path, "rx-timeout:300"]
                                 + args, b"AT\n")
                self.assertEqual((run.status, run.stdout), (0, printed),
                                 run.stderr)
                during = device.settings[0]
                self.assertEqual((during[2] & termios.CRTSCTS,
                                  during[0] & (termios.IXON | termios.IXOFF)),
                                 flags)

    def test_empty_input_opens_and_ends_cleanly(self):
        with Device() as device:
            run = run_sercon(["device:" + device.path])
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stdout, b"")
        self.assertEqual(device.received, b"")

    def test_text_sent_unasked_shows_with_the_next_line(self):
        ring = {b"ARM": [b"armed\r\n", 0.6, b"RING\r\n"]}
        with Device(modem(ring)) as device:
            run = run_sercon(["device:" + device.path, "rx-timeout:100",
                              "commands:1"], b"ARM\n~\n")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertIn(b"armed\n", run.stdout)
        self.assertTrue(run.stdout.endswith(b"RING\n"), run.stdout)

    def test_pauses_are_kept_on_the_line(self):
        # Four short pauses, so that a late look at A by a busy device
        # cannot hide them; each of them a second long would be 4 s.
        with Device() as device:
            run = run_sercon(["device:" + device.path, "rx-timeout:50",
                              "commands:1"], b"A````B~C\n")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(device.received, b"ABC\r")
        a, b, c = (device.first_arrival(x) for x in (b"A", b"B", b"C"))
        self.assertGreaterEqual(b - a, 0.1)
        self.assertLess(b - a, 0.9)
        self.assertGreaterEqual(c - b, 0.8)
        self.assertLess(c - b, 3.0)

    def test_line_language_on_the_wire(self):
        cases = [
            (b"A|B", b"A\rB\r"),
            (b"AB|", b"AB\r"),
            (b"|AB", b"\rAB\r"),
            (b"A||B", b"A\r\rB\r"),
            (b"A\\^B", b"A^B\r"),
            (b"A\\vB", b"AvB\r"),
            (b"A\\\\B", b"A\\B\r"),
            (b"A\\|B", b"A|B\r"),
            (b"AB\\", b"AB\r"),
            (b"\\version", b"version\r"),
            (b" lead  \t", b" lead\r"),
            (b"   ", b""),
        ]
        for typed, wire in cases:
            with self.subTest(typed=typed):
                with Device() as device:
                    run = run_sercon(
                        ["device:" + device.path, "rx-timeout:50",
                         "commands:1"],
                        typed + b"\n")
                self.assertEqual(run.status, 0, run.stderr)
                self.assertEqual(device.received, wire)

    def test_raw_output_and_line_ends_as_asked(self):
        # output:raw: the answer's bytes as the device sent them, CRs,
        # zero and 0xFF bytes and all, with no line end added; line-end:
        # what each line is sent with.
        answer = b"A\r\nB\rC\r\r\n\x00\xff\n\rlast"
        for args, sent, shown in (
                (["output:raw"], b"Q\r", answer),
                # This device takes lines ended by CR: it answers nothing.
                (["line-end:lf"], b"Q\n", b""),
                (["output:raw", "line-end:crlf"], b"Q\r\n", answer)):
            with self.subTest(args=args), Device(
                    answers({b"Q": [answer]})) as device:
                run = run_sercon(["device:" + device.path, "rx-timeout:300"]
                                 + args, b"Q\n")
                self.assertEqual(run.status, 0, run.stderr)
                self.assertEqual(device.received, sent)
                self.assertEqual(run.stdout, shown)

    def test_a_script_sends_text_as_text_unless_it_asks(self):
        # Words that hold a command character of the line language: by
        # default every byte goes; commands:1 acts on them (a pty has no
        # DTR, so a v fails there, naming what failed).
        lines = b"version\nuname -v\natv1\na|b\na`b\n"
        with Device() as device:
            run = run_sercon(["device:" + device.path, "rx-timeout:50"],
                             lines)
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(device.received, lines.replace(b"\n", b"\r"))
        for args, typed, wire, status, report in (
                (["commands:1"], b"a|b\na`b\n", b"a\rb\rab\r", 0, b""),
                (["commands:2"], b"a|b\n", b"a\rb\r", 0, b""),
                (["commands:1"], b"uname -v\n", b"uname -", 1,
                 b": cannot lower DTR (Inappropriate ioctl for device)\n")):
            with self.subTest(args=args, typed=typed), Device() as device:
                run = run_sercon(["device:" + device.path, "rx-timeout:50"]
                                 + args, typed)
                self.assertEqual(run.status, status, run.stderr)
                # A run that fails at once may end before the device has
                # read the text it sent; stopping the device would lose it.
                ptydevice.wait_for(lambda: len(device.received) >= len(wire),
                                   what="the text before the command")
                self.assertEqual(device.received, wire)
                if report:
                    self.assertTrue(run.stderr.endswith(
                        b"Error sending to " + device.path.encode() + report),
                        run.stderr)

    def test_long_line_goes_out_whole(self):
        # Upper case: a lower-case v would switch DTR, which a pty refuses;
        # so would the caret, unless the backslash that ends the first
        # piece of 127 escapes it.
        long_line = bytes(range(ord("A"), ord("Z") + 1)) * 8  # 208 bytes
        exact = b"E" * 127
        escaped = b"F" * 126 + b"\\^G" + b" " * 10
        with Device() as device:
            run = run_sercon(["device:" + device.path, "rx-timeout:50",
                              "commands:1"],
                             long_line + b"\n" + exact + b"\n" + escaped + b"\n")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(device.lines,
                         [long_line, exact, b"F" * 126 + b"^G"])

    def test_boot_loader_line_is_one_command_with_one_answer(self):
        bootargs = (b"setenv bootargs console=ttyS0,115200 root=/dev/mmcblk0p2 "
                    b"rootwait rw rootfstype=ext4 earlycon loglevel=7 "
                    b"init=/sbin/init panic=10 quiet splash=verbose")
        self.assertGreater(len(bootargs), 127)
        shell = answers({bootargs: [bootargs + b"\r\n=> "],
                         b"printenv": [b"printenv\r\nbootargs=...\r\n=> "]})
        with Device(shell) as device:
            run = run_sercon(["device:" + device.path, "commands:0",
                              "prompt:=> ", "rx-timeout:3000"],
                             bootargs + b"\nprintenv\n")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(device.lines, [bootargs, b"printenv"])
        self.assertEqual(run.stdout, bootargs + b"\n=> \nprintenv\n"
                         b"bootargs=...\n=> \n")

    def test_crlf_input_sends_one_cr(self):
        with Device(modem()) as device:
            run = run_sercon(["device:" + device.path, "rx-timeout:1000"],
                             b"AT\r\nATI\r\n")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(device.received, b"AT\rATI\r")
        self.assertEqual(run.stdout, b"AT\nOK\nATI\nOK\n")

    def test_device_line_ends_become_lf(self):
        # A CR that ends what came, at once or after a pause, is a line end
        # like any other, whatever the LF that may follow it later.
        cases = [
            ([b"one\rtwo\r\r\nthree\n\rfour"], b"one\ntwo\nthree\n\nfour\n"),
            ([b"OK\r"], b"OK\n"),
            ([b"one\r", 0.1, b"two\r"], b"one\ntwo\n"),
            ([b"one\r", 0.1, b"\ntwo\r\n"], b"one\ntwo\n"),
            ([b"one\r", 0.1, b"\r\r\ntwo"], b"one\ntwo\n"),
        ]
        for steps, printed in cases:
            with self.subTest(steps=steps):
                with Device(modem({b"ENDS": steps})) as device:
                    run = run_sercon(
                        ["device:" + device.path, "rx-timeout:1000"],
                        b"ENDS\n")
                self.assertEqual(run.status, 0, run.stderr)
                self.assertEqual(run.stdout, printed)


class PlainText(unittest.TestCase):
    """commands:0: every byte of a line is text, none acts."""

    def test_control_characters_go_out_as_plain_bytes(self):
        # With the line language each tilde would pause a second and the v
        # would lower DTR, which a pty refuses; here none of that happens.
        typed = b"echo alive ^v`~|\\ ~~~~~~ \\v ||"
        with Device(modem()) as device:
            run = run_sercon(["device:" + device.path, "commands:0",
                              "rx-timeout:1000"],
                             typed + b"  \t\n\ncd ~/src\n")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertNotIn(b"Error", run.stderr)
        self.assertEqual(device.received, typed + b"\rcd ~/src\r")
        self.assertEqual(device.lines, [typed, b"cd ~/src"])
        self.assertEqual(run.stdout,
                         typed + b"\nERROR\ncd ~/src\nERROR\n")
        self.assertLess(run.seconds, 5.5)

    def test_long_line_goes_out_whole_too(self):
        long_line = b"v^" * 100  # 200 bytes
        with Device() as device:
            run = run_sercon(["device:" + device.path, "commands:0",
                              "rx-timeout:50"], long_line + b"  \n")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(device.lines, [long_line])


class Sequences(unittest.TestCase):
    """commands:2 adds \+ \- (RTS), \K (BREAK) and a final \c (no CR);
    under commands:1 they are escapes of plain text, as they always were."""

    def test_sequences_are_plain_text_under_commands_1(self):
        with Device() as device:
            run = run_sercon(["device:" + device.path, "rx-timeout:50",
                              "commands:1"],
                             b"A\\KB\nAT\\c\n\\+\\-\n")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(device.lines, [b"AKB", b"ATc", b"+-"])

    def test_break_and_no_line_end_under_commands_2(self):
        # A pty takes the BREAK and does nothing with it; the text around
        # it arrives, and a line ended by \c sends no CR before the next,
        # a long line's too, where the \c and its trailing white space
        # come in the line's second piece.
        long_line = b"y" * 126
        with Device() as device:
            run = run_sercon(["device:" + device.path, "commands:2",
                              "rx-timeout:50"],
                             b"A\\KB\nAT\\c\nZ\\\\c\n\\c\n"
                             + long_line + b"\\c   \nE\n")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(device.received, b"A" b"B\r" b"AT" b"Z\\c\r"
                         + long_line + b"E\r")

    def test_rts_under_the_handshake_is_a_failed_send(self):
        # With flow:rtscts the driver owns RTS; without it the change is
        # made, and a pty, which has no modem lines, refuses it as it does
        # a DTR change.  The report names the port by its path.
        for args, reason in (
                (["flow:rtscts"], b"RTS is under flow control"),
                ([], b"cannot raise RTS (Inappropriate ioctl for device)")):
            with self.subTest(args=args), Device() as device:
                run = run_sercon(["device:" + device.path, "commands:2",
                                  "rx-timeout:50"] + args, b"AT\\+\nnever\n")
                self.assertEqual(run.status, 1)
                self.assertTrue(run.stderr.endswith(
                    b"Error sending to " + device.path.encode() + b": "
                    + reason + b"\n"), run.stderr)
                # sercon may be gone before the device has read its text.
                ptydevice.wait_for(lambda: device.received != b"",
                                   what="the text before the RTS change")
                self.assertEqual(device.received, b"AT")


class AnswerInChunks(unittest.TestCase):
    """An answer that comes in pieces is one answer as long as no gap in it
    is as long as the receive time-out."""

    @staticmethod
    def slow(gap):
        return modem({b"SLOW": [b"one\r\n", gap, b"two\r\n", gap,
                                b"three\r\n"]})

    def test_short_gaps_stay_in_one_answer(self):
        with Device(self.slow(0.1)) as device:
            run = run_sercon(["device:" + device.path, "rx-timeout:1000"],
                             b"SLOW\n")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stdout, b"one\ntwo\nthree\n")

    def test_gap_longer_than_the_timeout_ends_the_answer(self):
        # Room on both sides: for the first piece to come within the
        # time-out, and for the gap to outlast it.
        with Device(self.slow(1.5)) as device:
            run = run_sercon(["device:" + device.path, "rx-timeout:400"],
                             b"SLOW\n")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stdout, b"one\n")


if __name__ == "__main__":
    ptydevice.main()
