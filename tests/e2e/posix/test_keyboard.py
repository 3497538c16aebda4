"""sercon with a terminal on its standard input read a line at a time
(input:lines): what the device sends while the user has not typed the
next line shows at once.  The console, the default at a terminal, has
test_console.py."""

import os
import pty
import re
import signal
import subprocess
import termios
import threading
import time
import unittest

import ptydevice
from ptydevice import Device, modem, wait_for

WAIT = 20  # seconds; generous for a loaded machine


class Output(ptydevice.Collected):
    """What a pipe carries, as it comes."""

    def __init__(self, pipe):
        self._pipe = pipe
        super().__init__(pipe.fileno())

    def ended(self):
        self._pipe.close()

    def wait_for(self, wanted, seconds=WAIT):
        """True once the output is `wanted` (all of it, so far)."""
        return self.wait_until(lambda data: data == wanted, seconds)


class Keyboard:
    """sercon on `device` with a pseudo-terminal of ours as its standard
    input, as when a user types at it."""

    def __init__(self, device, args):
        self.device = device
        self.keys, terminal = pty.openpty()
        self.process = subprocess.Popen(
            [ptydevice.SERCON, "device:" + device.path, "input:lines"] + args,
            stdin=terminal, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        os.close(terminal)
        self.stdout = Output(self.process.stdout)
        self.stderr = Output(self.process.stderr)
        self._wait_until_the_port_is_taken()

    def _wait_until_the_port_is_taken(self):
        # The set-up makes the (cooked) line raw and then empties it; what
        # the device says before that is not shown.  Once it waits on the
        # device and the keyboard, the set-up is over.
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if not self.device.settings_now()[3] & termios.ICANON:
                ptydevice.wait_until_blocked_in(self.process, "poll")
                return
            time.sleep(0.05)
        raise AssertionError("sercon did not take the port: %r"
                             % self.stderr.data)

    def say(self, data):
        """The device sends `data` unasked."""
        os.write(self.device.master, data)

    def type(self, data):
        os.write(self.keys, data)

    def end(self):
        """Ctrl-D at the start of a line, then the exit status."""
        self.type(b"\x04")
        return self.process.wait(timeout=WAIT)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        os.close(self.keys)


class KeyboardCase(unittest.TestCase):
    """A device like a modem, and sercon at a keyboard on it."""

    ARGS = ["rx-timeout:200"]

    def setUp(self):
        self.device = Device(modem({b"ATD": [b"ATD\r\r\nOK\r\n+EVENT\r\n"]}))
        self.keyboard = Keyboard(self.device, self.ARGS)

    def tearDown(self):
        self.keyboard.close()
        self.device.stop()


class LiveOutput(KeyboardCase):
    def test_unasked_text_shows_before_any_line_is_typed(self):
        k = self.keyboard
        k.say(b"+EVENT\r\n")
        self.assertTrue(k.stdout.wait_for(b"+EVENT\n"), k.stdout.data)
        self.assertEqual(self.device.lines, [])
        k.type(b"AT\n")
        self.assertTrue(k.stdout.wait_for(b"+EVENT\nAT\nOK\n"), k.stdout.data)
        # Text without a line end gets one once the line is quiet, so that
        # the next typed line starts on a line of its own.
        k.say(b"RING")
        self.assertTrue(k.stdout.wait_for(b"+EVENT\nAT\nOK\nRING\n"),
                        k.stdout.data)
        self.assertEqual(k.end(), 0, k.stderr.data)
        self.assertEqual(self.device.lines, [b"AT"])
        self.assertNotIn(b"Error", k.stderr.data)

    def test_a_hang_up_while_waiting_ends_the_run(self):
        # An adapter pulled while nobody types: the run ends there, with
        # the report, not at the next line typed.
        k = self.keyboard
        k.say(b"BYE\r\n")
        self.assertTrue(k.stdout.wait_for(b"BYE\n"), k.stdout.data)
        self.device.stop()  # closes the device's side
        self.assertEqual(k.process.wait(timeout=WAIT), 1, k.stderr.data)
        report = (b"Error reading from " + self.device.path.encode() +
                  b": Input/output error\n")
        # All of it: the exit does not wait for the pipe to be read.
        k.stderr.wait_for_end()
        self.assertEqual(k.stderr.data.count(b"Error"), 1, k.stderr.data)
        self.assertTrue(k.stderr.data.endswith(report), k.stderr.data)
        self.assertEqual(k.stdout.data, b"BYE\n")

    def test_what_waits_when_input_ends_is_shown(self):
        # The device's text and the Ctrl-D are both waiting when sercon
        # next looks; the text is shown before the run ends.
        k = self.keyboard
        k.process.send_signal(signal.SIGSTOP)
        try:
            k.say(b"LAST WORDS\r\n")
            # Not ready before the Ctrl-D, or sercon may find the end alone.
            self.device.wait_queued(len(b"LAST WORDS\r\n"))
            k.type(b"\x04")
        finally:
            k.process.send_signal(signal.SIGCONT)
        self.assertEqual(k.process.wait(timeout=WAIT), 0, k.stderr.data)
        self.assertTrue(k.stdout.wait_for(b"LAST WORDS\n"), k.stdout.data)

    def test_ctrl_d_after_a_line_without_its_line_end_ends_the_run(self):
        # The first Ctrl-D hands over "AT" without a line end, the second
        # is the end of the input, as for any program that reads a tty.
        k = self.keyboard
        k.type(b"AT\x04")
        time.sleep(0.5)  # two reads of the tty, not one
        self.assertEqual(k.end(), 0, k.stderr.data)
        self.assertEqual(self.device.lines, [b"AT"])
        self.assertTrue(k.stdout.wait_for(b"AT\nOK\n"), k.stdout.data)

    def test_a_signal_ends_the_wait(self):
        k = self.keyboard
        k.process.send_signal(signal.SIGINT)
        self.assertEqual(k.process.wait(timeout=WAIT), -signal.SIGINT)


class LineLanguage(unittest.TestCase):
    """A typed line goes out as typed unless commands:1 asks for the line
    language, and so does a script's.  A pseudo-terminal has no
    modem lines, so a DTR change would fail and end the run."""

    OFF = (b"Ctrl-D ends the session; line commands are off "
           b"(commands:1 turns them on)\n")
    ON = (b"Ctrl-D ends the session; line commands are on "
          b"(commands:0 turns them off)\n")

    def test_typed_lines_go_as_typed_unless_commands_1(self):
        words = b"at&v `~| version"
        for args, typed, sent, status_line in (
                ([], words, words + b"\r", self.OFF),
                (["commands:0"], words, words + b"\r", self.OFF),
                # The bar's CR, and a caret escaped.
                (["commands:1"], b"ATZ|AT\\^", b"ATZ\rAT^\r", self.ON)):
            with self.subTest(args=args), Device() as device:
                k = Keyboard(device, ["rx-timeout:100"] + args)
                try:
                    k.type(typed + b"\n")
                    wait_for(lambda: device.received == sent,
                             what="%r at the device" % sent)
                    self.assertEqual(k.end(), 0, k.stderr.data)
                    self.assertEqual(device.received, sent)
                    k.stderr.wait_for_end()
                    lines = k.stderr.data.splitlines(keepends=True)
                    self.assertEqual(lines.count(status_line), 1, lines)
                    self.assertNotIn(b"Error", k.stderr.data)
                finally:
                    k.close()

    def test_a_script_sends_text_as_text_and_gets_no_status_line(self):
        for args, sent in (([], b"A|B\r"), (["commands:1"], b"A\rB\r")):
            with self.subTest(args=args), Device() as device:
                result = ptydevice.run_sercon(
                    ["device:" + device.path, "rx-timeout:100"] + args,
                    b"A|B\n")
                self.assertEqual(result.status, 0, result.stderr)
                self.assertEqual(device.received, sent)
                self.assertNotIn(b"Ctrl-", result.stderr)


class LiveOutputAfterAnEndText(KeyboardCase):
    ARGS = ["rx-timeout:1000", "end:OK"]

    def test_what_came_after_the_end_shows_at_once(self):
        # The answer ends at OK; the rest of the same burst is the device's
        # own and shows without waiting for the next line.
        k = self.keyboard
        k.type(b"ATD\n")
        self.assertTrue(k.stdout.wait_for(b"ATD\nOK\n+EVENT\n"), k.stdout.data)
        self.assertEqual(k.end(), 0, k.stderr.data)


class EnterAlone(unittest.TestCase):
    """What the device sends shows as it comes, so Enter alone has nothing
    to wait for: a long receive time-out must not hold the next line."""

    def test_line_after_enter_goes_at_once(self):
        for args in (["rx-timeout:5000"], ["rx-timeout:5000", "end:OK"]):
            with self.subTest(args=args):
                with Device(modem()) as device:
                    k = Keyboard(device, args)
                    try:
                        k.type(b"\n")
                        time.sleep(0.3)
                        k.type(b"AT\n")
                        self.assertTrue(k.stdout.wait_for(b"AT\nOK\n", 2.5),
                                        k.stdout.data)
                        self.assertEqual(device.lines, [b"AT"])
                        self.assertEqual(k.end(), 0, k.stderr.data)
                    finally:
                        k.close()


class NoReceiveTimeOut(KeyboardCase):
    """rx-timeout:0: only an end text ends an answer, and the line is never
    quiet for a time-out, so what the device says unasked cannot wait for
    one before a typed line goes."""

    ARGS = ["rx-timeout:0", "end:OK"]

    def test_typed_line_goes_after_unasked_text(self):
        k = self.keyboard
        k.say(b"RING\r\n")
        self.assertTrue(k.stdout.wait_for(b"RING\n"), k.stdout.data)
        k.type(b"ATA\n")
        self.assertTrue(k.stdout.wait_for(b"RING\nATA\nOK\n"), k.stdout.data)
        self.assertEqual(self.device.lines, [b"ATA"])
        # Unasked text without its line end gets one before the typed line.
        k.say(b"+CSQ: 17")
        self.assertTrue(k.stdout.wait_for(b"RING\nATA\nOK\n+CSQ: 17"),
                        k.stdout.data)
        k.type(b"AT\n")
        self.assertTrue(k.stdout.wait_for(
            b"RING\nATA\nOK\n+CSQ: 17\nAT\nOK\n"), k.stdout.data)
        self.assertEqual(k.end(), 0, k.stderr.data)


class ChattyDevice(unittest.TestCase):
    """A device that never pauses for the receive time-out (a board's log,
    a sensor's stream): what the user types still goes out."""

    def test_typed_lines_go_out_while_the_device_goes_on_talking(self):
        stop = threading.Event()
        with Device(modem()) as device:
            keyboard = Keyboard(device, ["rx-timeout:200"])
            try:
                def talk():
                    number = 0
                    while not stop.is_set():
                        os.write(device.master, b"tick %d\r\n" % number)
                        number += 1
                        time.sleep(0.05)

                talker = threading.Thread(target=talk, daemon=True)
                talker.start()
                # Once while only the device's own text is being shown,
                # once while the answer to the first line goes on.
                for typed, lines in ((b"AT\n", [b"AT"]),
                                     (b"ATI\n", [b"AT", b"ATI"])):
                    time.sleep(1)
                    keyboard.type(typed)
                    deadline = time.monotonic() + WAIT
                    while (device.lines != lines and
                           time.monotonic() < deadline):
                        time.sleep(0.05)
                    self.assertEqual(device.lines, lines)
                stop.set()
                talker.join()
                self.assertEqual(keyboard.end(), 0, keyboard.stderr.data)
                # Every tick is shown, in order, whatever line ends a cut
                # may have added.
                shown = keyboard.stdout.data.replace(b"\n", b"")
                ticks = re.findall(rb"tick (\d+)", shown)
                self.assertEqual([int(t) for t in ticks],
                                 list(range(len(ticks))))
                self.assertGreater(len(ticks), 10)
            finally:
                stop.set()
                keyboard.close()


if __name__ == "__main__":
    ptydevice.main()
