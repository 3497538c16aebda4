"""sercon on a board's native USB port: cdc-acm on the host side of a USB
CDC-ACM gadget, in one QEMU guest (acm.py says how).  One boot; its cases
run in order and the test methods look at their results:
    test_acm.py qemu=PATH kernel=PATH modules=PATH busybox=PATH \
        sercon=PATH uartctl=PATH acmdev=PATH round_trip=PATH [unittest options]
(ctest does: ctest -R uart_acm).  With --bench [--lines N] [--runs N] it
boots the same guest and prints the benchmark row instead: lines per
second with end:OK against a bare client on the same port.
"""

import statistics
import sys
import unittest

import acm
from rig import Case, sercon_case
from test_uart import PARTS, BootCase

BOARD = acm.BOARD
LINK = "/tmp/board"
TIMED = "timeout -s KILL 90 uartctl timed /tmp/ms"
OUT = ">/tmp/out 2>/tmp/err; rc=$?"

# The tty's settings before and after the run, compared.
SETTINGS_BEFORE = "stty -F %s -g >/tmp/before" % BOARD
SETTINGS_AFTER = ("stty -F %s -g >/tmp/after\n"
                  "cmp -s /tmp/before /tmp/after || "
                  "echo \"not given back: $(cat /tmp/before) $(cat /tmp/after)\""
                  " >>/tmp/extra" % BOARD)
# Which ttyACM nodes there are after a case, for the name the board got.
NODES = "ls /dev | grep ttyACM >>/tmp/extra"

# A reset while the script's input pauses between two lines: the first
# line's answer has come, the gadget is unbound, and once nobody holds the
# dead tty (at most 10 s) bound again, as a board that takes its time to
# boot.  A program that kept the dead tty open would make the board come
# back as ttyACM1.
RESET_WHEN_LET_GO = r"""echo > $G/UDC
  n=0
  while ls -l /proc/[0-9]*/fd 2>/dev/null | grep -q ttyACM && [ $n -lt 200 ]; do
    usleep 50000; n=$((n+1))
  done
  echo $UDC > $G/UDC"""


def relink(node):
    """The link follows the board to the name it comes back under, once
    that is there (at most 10 s), as udev's /dev/serial/by-id links do."""
    return ("n=0\n  until [ -e %s ] || [ $n -ge 200 ]; do usleep 50000; "
            "n=$((n+1)); done\n  ln -sf %s %s" % (node, node, LINK))


# After a case whose holder is still at work: until it has let go.
LET_GO = "while [ -e /tmp/held ]; do usleep 50000; done"


def piped(name, port, middle, args=("wait:8000", "end:OK"), after="",
          typed=False):
    """AT, then `middle` once its answer is out, then AT again, piped, or
    typed at a terminal of sercon's own."""
    program = "uartctl typed sercon" if typed else "sercon"
    body = ("{ echo AT; wait_for OK /tmp/out; %s\n  echo AT; } | %s %s %s %s %s\n%s"
            % (middle, TIMED, program, port, " ".join(args), OUT, after))
    return Case(name, body)


def gone_and_back(port):
    return ["Port %s gone; waiting for it" % port, "Port %s back" % port]


class AcmBoot(BootCase):
    """A board's CDC-ACM port: exchanges at two speeds, a BREAK it does not
    have, and resets while the script pauses, in mid-answer, through a
    link while another program holds the old node, and while the port is
    busy for a moment when it comes back."""

    boot_type = acm.AcmBoot

    exchanges = [("exchange_115200", "baud:115200"), ("exchange_9600", "baud:9600")]
    EXCHANGE_LINES = 50

    @classmethod
    def cases_for(cls):
        cases = [Case("attach", acm.ATTACH + "[ $rc = 0 ] && run_sercon list\n")]
        for name, baud in cls.exchanges:
            cases.append(Case(name, "%s\nrun_sercon %s %s end:OK\n%s" % (
                SETTINGS_BEFORE, BOARD, baud, SETTINGS_AFTER),
                b"AT\n" * cls.EXCHANGE_LINES))
        cases.append(sercon_case("break", [BOARD, "commands:2", "end:OK"],
                                 b"AT\\K\n"))
        cases.append(piped("reset_between_lines", BOARD, RESET_WHEN_LET_GO,
                           after=NODES))
        # Lines typed at a terminal, read a line at a time (input:lines);
        # the console at a terminal is the pty tests' (test_console.py).
        cases.append(piped("reset_at_a_terminal", BOARD, RESET_WHEN_LET_GO,
                           args=("wait:8000", "end:OK", "input:lines"),
                           after=NODES, typed=True))
        cases.append(sercon_case("reset_mid_answer",
                                 [BOARD, "wait:8000", "end:OK",
                                  "rx-timeout:2000"], b"RESET\nAT\n"))
        # Another program holds the old node (ttyACM0) until the board is
        # back as ttyACM1, which the link follows.
        held = ("uartctl hold %s 60000 /tmp/held </dev/null >/dev/null &\n"
                "  holder=$!\n"
                "  until [ -e /tmp/held ]; do usleep 20000; done\n"
                "  reset 300000\n  %s\n  kill $holder"
                % (BOARD, relink("/dev/ttyACM1")))
        cases.append(Case("link", "ln -sf %s %s" % (BOARD, LINK)))
        cases.append(piped("reset_through_link", LINK, held,
                           after="rm -f /tmp/held"))
        # The link is away while the board resets; once both are free it
        # comes back as ttyACM0, where a program that probes it holds it
        # for a second before the link is there.
        busy = ("rm %s\n  reset 300000\n"
                "  n=0; until [ -e %s ] || [ $n -ge 200 ]; do usleep 50000; n=$((n+1)); done\n"
                "  uartctl hold %s 1000 /tmp/held </dev/null >/dev/null &\n"
                "  until [ -e /tmp/held ]; do usleep 20000; done\n"
                "  ln -s %s %s" % (LINK, BOARD, BOARD, BOARD, LINK))
        cases.append(piped("reset_busy_when_back", LINK, busy,
                           after=LET_GO))
        return cases

    def check(self, name, status, stdout, reports=None, extra=b""):
        result = self.result(name)
        self.assertEqual(result.status, status, self.explain(name))
        self.assertEqual(result.stdout, stdout, self.explain(name))
        self.assertEqual(result.extra, extra, self.explain(name))
        if reports is not None:
            # After the two banner lines and the line that names the port.
            self.assertEqual(result.stderr.decode().splitlines()[3:], reports,
                             self.explain(name))
        return result

    def test_the_board_attaches_and_is_listed(self):
        result = self.check("attach", 0, self.result("attach").stdout)
        self.assertIn(b"%s\n" % BOARD.encode(), result.stdout,
                      self.explain("attach"))

    def test_lines_are_answered_and_the_settings_given_back(self):
        for name, _ in self.exchanges:
            with self.subTest(name):
                self.check(name, 0, b"OK\n" * self.EXCHANGE_LINES, [])
                sys.stderr.write("%s: %d lines in %s ms\n" % (
                    name, self.EXCHANGE_LINES, self.result(name).ms))

    def test_a_break_the_board_does_not_have_is_a_failed_send(self):
        self.check("break", 1, b"", [
            "Error sending to %s: BREAK not supported by the port (Operation not supported)"
            % BOARD])

    def test_a_reset_between_lines_brings_the_board_back_under_its_name(self):
        self.check("reset_between_lines", 0, b"OK\nOK\n", gone_and_back(BOARD),
                   b"ttyACM0\n")

    def test_a_reset_while_idle_at_a_terminal_lets_the_board_go_at_once(self):
        result = self.check("reset_at_a_terminal", 0, b"OK\nOK\n", None,
                            b"ttyACM0\n")
        # After the line that says how the session ends.
        self.assertEqual(result.stderr.decode().splitlines()[4:],
                         gone_and_back(BOARD), self.explain("reset_at_a_terminal"))

    def test_a_reset_in_mid_answer_keeps_what_came_and_goes_on(self):
        # The answer that the reset cut has no end: a failure, after what
        # came of it; the next line goes to the board that is back.
        self.check("reset_mid_answer", 1, b"resetting\nOK\n",
                   gone_and_back(BOARD) + [
                       'Error reading from %s: no answer to "RESET"' % BOARD])

    def test_a_reset_through_a_link_follows_the_board(self):
        self.check("reset_through_link", 0, b"OK\nOK\n", gone_and_back(LINK))

    def test_a_port_busy_when_back_is_tried_again(self):
        self.check("reset_busy_when_back", 0, b"OK\nOK\n", gone_and_back(LINK))


# --- the benchmark row -------------------------------------------------------

def bench_cases(lines, runs):
    """In turns, so that a busy moment falls on both alike."""
    cases = [Case("attach", acm.ATTACH)]
    for run in range(runs):
        cases.append(Case("sercon_%d" % run, "run_sercon %s end:OK" % BOARD,
                          b"AT\n" * lines))
        cases.append(Case("bare_%d" % run, "uartctl timed /tmp/ms round_trip "
                          "%s %d >/dev/null; rc=$?" % (BOARD, lines)))
    return cases


def bench(lines, runs):
    boot = acm.AcmBoot(PARTS, bench_cases(lines, runs)).run()
    rates = {}
    for who in ("sercon", "bare"):
        results = [boot.results.get("%s_%d" % (who, r)) for r in range(runs)]
        if not boot.finished() or any(r is None or r.status != 0 or not r.ms
                                      for r in results):
            sys.exit("acm bench: the guest's runs failed\n" + boot.explain())
        rates[who] = lines * 1000.0 / statistics.median(r.ms for r in results)
    ratio = rates["sercon"] / rates["bare"]
    print("  %-34s %9.0f  bare client %9.0f  %5.2f x  (>= 0.8 x)%s" % (
        "lines/s with end:OK on ttyACM0", rates["sercon"], rates["bare"], ratio,
        "" if ratio >= 0.8 else "  MISSED"))
    return 0 if ratio >= 0.8 else 1


def option(name, default):
    if name in sys.argv:
        return int(sys.argv[sys.argv.index(name) + 1])
    return default


if __name__ == "__main__":
    if "--bench" in sys.argv:
        sys.exit(bench(option("--lines", 500), option("--runs", 5)))
    unittest.main(argv=[sys.argv[0]] + [a for a in sys.argv[1:] if "=" not in a])
