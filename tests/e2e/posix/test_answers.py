"""Answers that end when they are complete: end:, fail: and prompt: with the
real program against scripted devices, and what the reads hand over."""

import random
import shutil
import subprocess
import unittest

import ptydevice
from ptydevice import Device, answers, modem, run_sercon, watch_output

def no_answer(device, line):
    """The report of an answer that reached no end, on a port named by its
    path."""
    return (b"Error reading from " + device.path.encode() + b": no answer to \""
            + line + b"\"\n")


def gaps_between_lines(device):
    """Seconds from each line's arrival at the device to the next one's."""
    times = []
    with device._lock:
        for when, data in device.arrivals:
            times.extend([when] * data.count(b"\r"))
    return [b - a for a, b in zip(times, times[1:])]


class EndTexts(unittest.TestCase):
    def test_answer_ends_on_its_end_line_not_on_the_timeout(self):
        with Device(modem()) as device:
            run = run_sercon(["device:" + device.path, "end:OK",
                              "rx-timeout:3000"], b"AT\nATI\nATZ\nAT\n")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stdout, b"AT\nOK\nATI\nOK\nATZ\nOK\nAT\nOK\n")
        # Each next line goes out as soon as the OK has come; waiting for
        # the time-out would take 3 s each.
        gaps = gaps_between_lines(device)
        self.assertEqual(len(gaps), 3)
        self.assertLess(max(gaps), 2.0, gaps)

    def test_slow_answer_is_caught_whole(self):
        slow = {b"MEASURE": [b"MEASURE\r\r\n", 1.5, b"4.2 V\r\n", 1.5,
                             b"OK\r\n"]}
        with Device(modem(slow)) as device:
            run = run_sercon(["device:" + device.path, "end:OK",
                              "rx-timeout:5000"], b"MEASURE\nAT\n")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stdout, b"MEASURE\n4.2 V\nOK\nAT\nOK\n")
        self.assertEqual(device.lines, [b"MEASURE", b"AT"])

    def test_fail_line_gives_status_one_and_the_run_goes_on(self):
        with Device(modem()) as device:
            run = run_sercon(["device:" + device.path, "end:OK",
                              "fail:ERROR", "rx-timeout:3000"],
                             b"bogus\nAT\n")
        self.assertEqual(run.status, 1)
        self.assertEqual(run.stdout, b"bogus\nERROR\nAT\nOK\n")
        self.assertTrue(run.stderr.endswith(
            b'Error from device: ERROR (to "bogus")\n'), run.stderr)
        self.assertEqual(device.lines, [b"bogus", b"AT"])
        self.assertLess(run.seconds, 5)

    def test_fail_text_counts_whatever_order_it_was_given_in(self):
        dial = {b"ATD1": [b"ATD1\r\r\nCONNECT FAILED\r\n"],
                b"ATD2": [b"ATD2\r\r\nCONNECT 9600\r\n"]}
        texts = ["end:CONNECT", "fail:CONNECT FAILED"]
        for given in (texts, texts[::-1]):
            with self.subTest(given=given):
                with Device(modem(dial)) as device:
                    run = run_sercon(["device:" + device.path,
                                      "rx-timeout:3000"] + given,
                                     b"ATD1\nATD2\n")
                self.assertEqual(run.status, 1)
                self.assertEqual(run.stdout,
                                 b"ATD1\nCONNECT FAILED\nATD2\nCONNECT 9600\n")
                self.assertEqual(run.stderr.count(b"Error"), 1, run.stderr)
                self.assertTrue(run.stderr.endswith(
                    b'Error from device: CONNECT FAILED (to "ATD1")\n'),
                    run.stderr)

    def test_missing_answer_gives_status_one(self):
        silent = {b"ATQ1": []}
        with Device(modem(silent)) as device:
            run = run_sercon(["device:" + device.path, "end:OK",
                              "rx-timeout:1000"], b"ATQ1\nAT\n\n")
        self.assertEqual(run.status, 1)
        self.assertEqual(run.stdout, b"AT\nOK\n")
        # The blank line that follows only shows what came: no report.
        self.assertEqual(run.stderr.count(no_answer(device, b"ATQ1")), 1,
                         run.stderr)
        self.assertEqual(device.lines, [b"ATQ1", b"AT"])

    def test_text_that_nothing_printed_can_match_is_refused(self):
        # What is printed has LF line ends only, and a line's text none:
        # such a text would turn every answer into "no answer".
        cases = [(b"end:\r\nOK", b"a line's text holds no line end"),
                 (b"fail:ERROR\n", b"a line's text holds no line end"),
                 (b"prompt:\r\n> ", b"no CR is printed, line ends are LF")]
        for argument, why in cases:
            with self.subTest(argument=argument):
                with Device(modem()) as device:
                    before = device.settings_now()
                    run = run_sercon(["device:" + device.path, argument],
                                     b"AT\n")
                    self.assertEqual(device.settings_now(), before)
                self.assertEqual(run.status, 1)
                self.assertTrue(run.stderr.endswith(
                    b'Error in argument "' + argument + b'": ' + why + b"\n"),
                    run.stderr)
                self.assertEqual(device.lines, [])

    def test_prompt_may_hold_a_line_end(self):
        menu = answers({b"m": [b"m\r\n1 boot\r\n2 setup\r\n> "]})
        with Device(menu) as device:
            run = run_sercon(["device:" + device.path, b"prompt:\n> ",
                              "rx-timeout:3000"], b"m\n")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stdout, b"m\n1 boot\n2 setup\n> \n")
        self.assertLess(run.seconds, 2.5)

    def test_blank_line_without_a_receive_time_out_waits_for_nothing(self):
        # rx-timeout:0: only an end text ends an answer, and a blank line
        # asks for none.
        ring = {b"ATA": [b"ATA\r\r\nOK\r\nRING\r\n"]}
        with Device(modem(ring)) as device:
            run = run_sercon(["device:" + device.path, "end:OK",
                              "rx-timeout:0"], b"ATA\n\n  \nAT\n",
                             timeout=30)
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stdout, b"ATA\nOK\nRING\nAT\nOK\n")
        self.assertEqual(device.lines, [b"ATA", b"AT"])
        self.assertLess(run.seconds, 10)

    def test_prompt_without_line_end_ends_the_answer(self):
        shell = answers({b"ls": [b"ls\r\nboot.img  env.txt\r\n=> "],
                         b"bdinfo": [b"bdinfo\r\nboot_params = 0x100\r\n=> "]})
        with Device(shell) as device:
            run = run_sercon(["device:" + device.path, "prompt:=> ",
                              "rx-timeout:3000"], b"ls\nbdinfo\n")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stdout, b"ls\nboot.img  env.txt\n=> \n"
                                     b"bdinfo\nboot_params = 0x100\n=> \n")
        self.assertLess(max(gaps_between_lines(device)), 2.0)

    def test_end_line_split_over_two_chunks_is_seen(self):
        split = {b"AT": [b"AT\r\r\nO", 0.4, b"K\r\n"],
                 b"ATI": [b"ATI\r\r\nCONN", 0.4, b"ECT 9600\r\n"]}
        with Device(modem(split)) as device:
            run = run_sercon(["device:" + device.path, "end:OK",
                              "end:CONNECT", "rx-timeout:3000"],
                             b"AT\nATI\nATZ\n")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stdout,
                         b"AT\nOK\nATI\nCONNECT 9600\nATZ\nOK\n")
        gaps = gaps_between_lines(device)
        self.assertGreater(min(gaps), 0.35, gaps)  # the pause did not end it
        self.assertLess(max(gaps), 2.5, gaps)  # nor did the time-out

    def test_bytes_after_the_end_line_are_not_lost(self):
        ring = {b"ATA": [b"ATA\r\r\nOK\r\nRING\r\n"],
                b"ATH": [b"ATH\r\r\nOK\r\nNO CARRIER"]}
        with Device(modem(ring)) as device:
            run = run_sercon(["device:" + device.path, "end:OK",
                              "rx-timeout:3000"], b"ATA\nATH\n")
        self.assertEqual(run.status, 0, run.stderr)
        # RING came after the first answer's end; it is printed with the
        # next answer, and what came after the last one at the end.
        self.assertEqual(run.stdout,
                         b"ATA\nOK\nRING\nATH\nOK\nNO CARRIER\n")

    def test_line_of_exactly_127_characters_waits_for_no_blank_line(self):
        # The line end after 127 characters is read on its own; it is the
        # rest of that line, not a blank line that waits out rx-timeout.
        line = b"AT" + b"Z" * 125
        for ending in (b"\n", b"  \r\n"):
            with self.subTest(ending=ending):
                with Device(modem()) as device:
                    run = run_sercon(["device:" + device.path, "end:OK",
                                      "rx-timeout:10000"],
                                     line + ending + b"AT\n")
                self.assertEqual(run.status, 0, run.stderr)
                self.assertEqual(run.stdout, line + b"\nOK\nAT\nOK\n")
                self.assertEqual(device.lines, [line, b"AT"])
                self.assertLess(run.seconds, 5)


def ideal(text):
    """The line-end work done in one pass over the whole stream."""
    return text.replace(b"\r\n", b"\n")


class WholeStream(unittest.TestCase):
    def stream(self):
        pieces = []
        chooser = random.Random(9)
        size = 0
        while size < 5_000_000:
            line = b"x" * chooser.randrange(0, 300) + b"\r\n"
            pieces.append(line)
            size += len(line)
        return b"".join(pieces)

    def test_cr_lf_is_never_split_between_reads(self):
        text = self.stream()
        for extra in ([], ["end:DONE"]):
            with self.subTest(extra=extra):
                dump = {b"DUMP": [text, b"DONE\r\n"]}
                with Device(modem(dump)) as device:
                    run = run_sercon(["device:" + device.path,
                                      "rx-timeout:1000"] + extra,
                                     b"DUMP\n", timeout=120)
                self.assertEqual(run.status, 0, run.stderr)
                self.assertEqual(run.stdout.count(b"\r"), 0)
                self.assertTrue(run.stdout == ideal(text) + b"DONE\n",
                                "output differs from the ideal conversion")


class OutputAsItComes(unittest.TestCase):
    def test_each_chunk_reaches_a_pipe_when_it_comes(self):
        # The gap leaves a busy machine a second to show the first part;
        # the time-out, as long again for the second to come.
        slow = {b"LOG": [b"LOG\r\r\nfirst\r\n", 2.0, b"second\r\n"]}
        with Device(modem(slow)) as device:
            program = subprocess.Popen(
                [ptydevice.SERCON, "device:" + device.path,
                 "rx-timeout:5000"],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL)
            program.stdin.write(b"LOG\n")
            program.stdin.close()
            seen, first_seen, second_seen = watch_output(
                program.stdout, b"first\n", b"second")
            program.stdout.close()
            program.wait(timeout=30)
        self.assertIsNotNone(first_seen, seen)
        self.assertIn(b"second", seen)
        self.assertGreater(second_seen - first_seen, 1.0)


class BoardShell(unittest.TestCase):
    """A real shell behind socat, its prompt "$ " ending each answer."""

    def setUp(self):
        if shutil.which("socat") is None:
            raise unittest.SkipTest("no socat")
        self.shell = ptydevice.ShellPty(prompt="$ ")
        self.tty = self.shell.path

    def tearDown(self):
        self.shell.stop()

    def test_prompt_ends_each_answer(self):
        # The first line only collects the first prompt, as a user would.
        run = run_sercon(["device:" + self.tty, 'prompt:$ ',
                          "rx-timeout:5000"],
                         b"\necho one\nsleep 1; echo two\n", timeout=60)
        self.assertEqual(run.status, 0, run.stderr)
        self.assertIn(b"one\n$ \n", run.stdout)
        self.assertTrue(run.stdout.endswith(b"two\n$ \n"), run.stdout)
        # Each answer ended at its prompt, not 5 s later.
        self.assertLess(run.seconds, 12)


if __name__ == "__main__":
    ptydevice.main()
