#!/usr/bin/env python3
"""The DOS build on a serial line: sercon.exe (the one file's DOS stub)
under DOSBox, on our own interrupt-driven FOSSIL driver (UARTFOS.COM) for
DOSBox's emulated 16550, whose nullmodem connects to a device here on the
host (tests/e2e/devices/line_device.py).

    serial_tests.py line --work DIR --tools DIR --serial-tools DIR --bound-exe EXE

--tools holds RUN.COM, --serial-tools UARTFOS.COM and FOSCALL.COM.

One DOSBox session runs every case: the batch file loads the driver,
marks the line before each program run (UARTFOS /M, a BREAK that cuts the
device's log into one segment per run), runs sercon through RUN.COM, and
unloads and reloads the driver where a case needs other driver options.
A case is a row of RUNS: the driver it needs, sercon's arguments, its
input, and the checks of what came back and what the device saw.
"""

import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "devices"))
import dos_tests  # noqa: E402
from line_device import DTR, RTS, LineDevice  # noqa: E402


def big_answer(lines=1024, width=62):
    """64 KB of lines ended CR LF, every byte value but CR, LF and Ctrl-Z
    in them, FFh and zero bytes often."""
    values = [b for b in range(256) if b not in (0x0A, 0x0D, 0x1A)]
    out = bytearray()
    for n in range(lines):
        line = bytearray(values[(n * 7 + i * 13) % len(values)] for i in range(width))
        line[n % width] = 0xFF
        line[(n + 5) % width] = 0xFF
        out += line + b"\r\n"
    return bytes(out)


BIG = big_answer()
LONG_LINES = b"".join(b"%03d" % n + b"ABCDEFGHIJKLMNOPQRSTUVWXYZ" * 4 + b"\r\n"
                      for n in range(20))  # 20 lines of 108 bytes
SENT_LONG = LONG_LINES.replace(b"\r\n", b"\r")
MODEM_ID = b"sercon test modem\r\n"
SLOW_LINE = b"AT" + b"0123456789" * 11  # a line of its own (not over 127)
UNANSWERED = b"NO" + b"0123456789" * 11  # as long, and no answer comes
LONG_UNANSWERED = b"NO" + b"0123456789" * 60  # 5 s at 1200 bps, no answer


def hold_cts(seconds):
    """CTS off as the next data comes, back on after `seconds`."""
    def arm(device):
        def hold(device):
            device.set_cts(False)
            time.sleep(seconds)
            device.set_cts(True)
        device.on_data = hold
    return arm


def drop_cts(device):
    """CTS off as the next data comes, for good (till the next mark)."""
    device.on_data = lambda device: device.set_cts(False)


def answer_stale(device):
    """Talks on once the program has closed the port, RTS or not."""
    device.on_dtr_off = lambda device: device.send_raw(b"STALE\r\n")


ANSWERS = {
    b"AT": [b"OK\r\n"],
    # An answer in pieces, each after a pause shorter than the time-out.
    b"ATI": [MODEM_ID, 0.04, b"rev 1\r\n", 0.04, b"OK\r\n"],
    b"BAD": [b"ERROR\r\n"],
    SLOW_LINE: [b"OK\r\n"],
    b"MENU": [b"1 one\r\n2 two\r\nchoice?"],
    b"BIG": [BIG + b"END\r\n"],
    b"HOLD": [lambda device: device.set_cts(False), b"OK\r\n"],
    b"PAUSE": [b"OK\r\n", hold_cts(1.0)],
    b"STOP": [b"OK\r\n", drop_cts],
    b"LATE": [b"OK\r\n", answer_stale],
}
USAGE = b"usage: UARTFOS [io:3F8] [irq:4] [baud:115200] [rx:4096] [tx:2048] | /U | /M"
EXCHANGED = b"OK\r\n" + MODEM_ID + b"rev 1\r\nOK\r\nOK\r\n"


class Check:
    """What one run left, beside what the device saw during it."""

    def __init__(self, failures, name, run, segment):
        self.failures, self.name, self.run, self.segment = failures, name, run, segment

    def equal(self, what, actual, expected):
        self.failures.equal("%s: %s" % (self.name, what), actual, expected)

    def true(self, what, condition, detail=""):
        self.failures.true("%s: %s" % (self.name, what), condition, detail)

    def status(self, expected, messages=(b"Opening COM1...",)):
        dos_tests.expect_run(self.failures, self.name, self.run, expected, messages)


def check_exchange(c, messages=(b"Opening COM1...",)):
    c.status("0", messages)
    c.equal("answers", c.run.stdout, EXCHANGED)
    c.equal("what the device got", c.segment.received(), b"AT\rATI\rAT\r")
    c.equal("DTR at open and close", c.segment.sequence(),
            [("DTR", True), b"AT\rATI\rAT\r", ("DTR", False)])


def check_speed_left(speed):
    def check(c):
        check_exchange(c, [b"Opening COM1...", b"Speed %d left to the FOSSIL driver" % speed])
    return check


def check_big(c):
    c.status("0")
    c.true("64 KB with FFh bytes, nothing lost", c.run.stdout == BIG + b"END\r\n",
           "(%d bytes, first difference at %s)" % (
               len(c.run.stdout or b""), first_difference(c.run.stdout or b"", BIG)))


def check_rts_flow(c):
    check_big(c)
    # Three seconds of the answer come while sercon pauses: far more than
    # the receive buffer holds, so RTS must have held the device back.
    c.true("RTS dropped while the program paused", any(
        not level for _, level in c.segment.edges(RTS)[1:-1]), repr(c.segment.edges(RTS)))


def first_difference(a, b):
    return next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))


def check_dtr(c):
    c.status("0")
    c.equal("answer", c.run.stdout, b"OK\r\n")
    edges = c.segment.edges(DTR)
    c.equal("DTR edges in order", [level for _, level in edges],
            [True, False, True, False, True, False])
    c.equal("every byte, in order", c.segment.received(), b"ONETWO\rAT\r")
    # Text before an edge may still be going out as the edge comes; the
    # text after one comes after it.
    sequence = c.segment.sequence()
    after = [item for item in sequence[sequence.index(("DTR", False)) + 1:]]
    c.true("TWO after DTR rose again",
           after[:2] == [("DTR", True), b"TWO\r"] or
           (after and isinstance(after[0], bytes) and b"TWO" not in after[0]),
           repr(sequence))
    c.true("AT after the second raise", sequence[-3:] == [("DTR", True), b"AT\r", ("DTR", False)],
           repr(sequence))
    if len(edges) >= 3:  # DOS's clock is DOSBox's: see check_slow
        c.true("the 1000 ms pause lies between the drop and the raise",
               edges[2][0] - edges[1][0] > 0.5, "(%.3f s)" % (edges[2][0] - edges[1][0]))


def check_ends(c):
    c.status("1", [b"Opening COM1...", b'Error from device: ERROR (to "BAD")'])
    c.equal("answers", c.run.stdout,
            b"OK\r\nERROR\r\n1 one\r\n2 two\r\nchoice?\r\n" + MODEM_ID + b"rev 1\r\nOK\r\n")
    c.equal("what the device got", c.segment.received(), b"AT\rBAD\rMENU\rATI\r")


def check_late(c):
    c.status("0")
    c.equal("answer", c.run.stdout, b"OK\r\n")
    lines = [v for _, k, v in c.segment.events if k == "lines"]
    c.equal("close: DTR dropped, then RTS with the driver", lines[-2:],
            [RTS, 0])


def check_after_late(c):
    c.status("0")
    c.equal("what came before the open was purged", c.run.stdout, b"OK\r\n")


def check_paused(c):
    c.status("0")
    c.equal("every byte, after CTS came back", c.segment.received(), b"PAUSE\r" + SENT_LONG)
    held = [t for t, k, v in c.segment.events if k == "cts"]
    if len(held) == 2:
        quiet = [v for t, k, v in c.segment.events
                 if k == "data" and held[0] + 0.5 < t < held[1]]
        c.equal("nothing sent while CTS was off", quiet, [])
    else:
        c.true("CTS held off once", False, repr(held))


def check_jammed(c):
    c.status("1", [b"Opening COM1...", b"Error sending to com: TX Jam"])
    c.equal("answer", c.run.stdout, b"OK\r\n")
    # CTS went off before the text: nothing was in the UART's FIFO.
    c.equal("nothing after CTS went off", c.segment.received(), b"HOLD\r")


def check_jammed_in_mid_text(c):
    c.status("1", [b"Opening COM1...", b"Error sending to com: TX Jam"])
    received = c.segment.received()
    c.true("the text stopped short", received.startswith(b"STOP\r") and
           SENT_LONG.startswith(received[len(b"STOP\r"):]) and len(received) < 200,
           "(%d bytes)" % len(received))
    off = [t for t, k, v in c.segment.events if k == "cts"]
    late = [v for t, k, v in c.segment.events if k == "data" and off and t > off[0] + 0.5]
    c.equal("nothing sent once CTS had been off a while", late, [])


def check_after_jam(c):
    c.status("0")
    c.equal("the jammed text was dropped at close", c.segment.received(), b"AT\r")


def check_let_out_at_close(c):
    c.status("0")
    # At 1200 bps the line takes 0.94 s, the answer's quiet time 0.3 s: the
    # close must wait until the driver has sent it all.
    c.equal("every byte, then DTR dropped", c.segment.sequence(),
            [("DTR", True), UNANSWERED + b"\r", ("DTR", False)])


def check_long_line_at_close(c):
    c.status("0")
    c.equal("every byte, then DTR dropped", c.segment.sequence(),
            [("DTR", True), LONG_UNANSWERED + b"\r", ("DTR", False)])
    # Half the line's time at 1200 bps (see check_slow) is still well over
    # the time-out: the close waited for a line that kept moving.
    first, last = c.segment.arrival(LONG_UNANSWERED[:12]), c.segment.arrival(LONG_UNANSWERED)
    c.true("the line outlasted the time-out",
           first is not None and last is not None and
           last - first > 0.5 * (len(LONG_UNANSWERED) - 12) / 120.0,
           "(%r s)" % (last - first if first and last else None))


def check_jammed_at_close(c):
    c.status("1", [b"Opening COM1...", b"Error sending to com: TX Jam"])
    c.equal("answer", c.run.stdout, b"OK\r\n")
    received = c.segment.received()
    c.true("the last line stopped short", received.startswith(b"STOP\r") and
           UNANSWERED.startswith(received[len(b"STOP\r"):]) and len(received) < 60,
           "(%d bytes)" % len(received))


def check_slow_line(c):
    check_slow(c, b"AT\rATI\r", EXCHANGED, 960.0)


def check_slow(c, before, answers, bytes_per_second):
    c.status("0")
    c.equal("answers", c.run.stdout, answers)
    c.equal("what the device got", c.segment.received(), before + SLOW_LINE + b"\r")
    # Half the time the bytes take at that rate: DOSBox keeps its clock
    # to the host's only roughly, and catches up in bursts when busy.
    first, last = c.segment.arrival(SLOW_LINE[:12]), c.segment.arrival(SLOW_LINE)
    c.true("the line ran at %d bytes a second" % bytes_per_second,
           first is not None and last is not None and
           last - first > 0.5 * (len(SLOW_LINE) - 12) / bytes_per_second,
           "(%r s for %d bytes)" % (last - first if first and last else None, len(SLOW_LINE)))


def check_record(failures, what, run, speed_byte):
    """FOSCALL 1B00's line: 19 bytes of the record, in the interface's
    layout: size, revision 5, our version 1, the ident's address, then the
    buffers' sizes and room (both empty: 4096 and 2048), 80 x 25, speed."""
    words = (run.stdout or b"").split()
    failures.equal(what + ": AX, the record's size", words[:1], [b"AX=0013"])
    fields = words[2:6] + words[10:]
    failures.equal(what + ": the record", fields,
                   b"13 00 05 01 00 10 00 10 00 08 00 08 50 19".split() + [speed_byte])


# Each row: name, driver options (None: as the row before; other options
# unload the driver and install it afresh), sercon's arguments, its input,
# the check.  The device paces what it sends at the row's speed
# (line_speed).
RUNS = [
    ("exchange", "", "", b"AT\r\nATI\r\nAT\r\n", check_exchange),
    ("big_answer", None, "end:END rx-timeout:5000", b"BIG\r\n", check_big),
    ("rts_flow", None, "end:END rx-timeout:5000", b"BIG|~~~\r\n", check_rts_flow),
    ("dtr_edges", None, "", b"ONEv~^TWO\r\nv`^AT\r\n", check_dtr),
    ("answer_ends", None, "end:OK fail:ERROR prompt:choice? rx-timeout:3000",
     b"AT\r\nBAD\r\nMENU\r\nATI\r\n", check_ends),
    ("close", None, "rx-timeout:100", b"LATE\r\n", check_late),
    ("after_close", None, "", b"AT\r\n", check_after_late),
    # Speeds that FOSSIL functions cannot set: the driver keeps its 115200.
    ("speed_left_57600", None, "baud:57600", b"AT\r\nATI\r\nAT\r\n", check_speed_left(57600)),
    ("speed_left_115200", None, "baud:115200", b"AT\r\nATI\r\nAT\r\n", check_speed_left(115200)),
    ("speed_left_hex", None, "baud:0xE100", b"AT\r\nATI\r\nAT\r\n", check_speed_left(57600)),
    ("cts_held_briefly", None, "tx-timeout:3000", b"PAUSE\r\n" + LONG_LINES, check_paused),
    ("tx_jam", "tx:64", "tx-timeout:500", b"HOLD\r\n" + LONG_LINES + b"AT\r\n", check_jammed),
    ("after_jam", None, "", b"AT\r\n", check_after_jam),
    ("tx_jam_in_mid_text", None, "tx-timeout:500", b"STOP\r\n" + LONG_LINES, check_jammed_in_mid_text),
    ("exchange_9600", "baud:9600", "end:OK rx-timeout:5000",
     b"AT\r\nATI\r\n" + SLOW_LINE + b"\r\n", check_slow_line),
    # The last line is still going out when its quiet answer has ended.
    ("let_out_at_close", "baud:1200", "rx-timeout:300 tx-timeout:4000",
     UNANSWERED + b"\r\n", check_let_out_at_close),
    # A last line that needs five times the time-out: it moves all the
    # time, so the close waits until it has gone.
    ("long_line_at_close", None, "rx-timeout:300 tx-timeout:1000",
     LONG_UNANSWERED + b"\r\n", check_long_line_at_close),
    ("jammed_at_close", None, "rx-timeout:300 tx-timeout:500",
     b"STOP\r\n" + UNANSWERED + b"\r\n", check_jammed_at_close),
    # sercon sets the speed itself; nothing sets it back, so this comes last.
    ("exchange_9600_by_sercon", "", "baud:9600 end:OK rx-timeout:5000",
     b"AT\r\nATI\r\n" + SLOW_LINE + b"\r\n", check_slow_line),
]


class SerialSession(dos_tests.DosSession):
    def __init__(self, work, tools, serial_tools):
        super().__init__(work, tools)
        for tool in ("UARTFOS.COM", "FOSCALL.COM"):
            shutil.copyfile(os.path.join(serial_tools, tool), os.path.join(work, tool))

    def tool(self, arguments):
        """UARTFOS with arguments, its status and messages kept."""
        return self.run(arguments, program="UARTFOS.COM")

    def sercon(self, arguments, stdin):
        """A run of sercon, after a mark on the line."""
        self.lines.append("UARTFOS /M")
        return self.run(arguments, stdin=stdin)


def case_line(options, failures):
    session = SerialSession(dos_tests.fresh_folder(options.work), options.tools, options.serial_tools)
    session.install(options.bound_exe)
    installs, planned, speeds, loaded = [], [], [], None
    for name, driver, arguments, stdin, check in RUNS:
        if driver is not None and driver != loaded:
            if loaded is not None:
                installs.append(("unload", session.tool("/U")))
            installs.append(("install " + driver, session.tool(driver)))
            loaded = driver
        speeds.append(line_speed(loaded, arguments))
        planned.append((name, session.sercon(arguments, stdin), check))
    refusals = [(arguments, message, session.tool(arguments)) for arguments, message in (
        ("", b"UARTFOS: already installed"),
        ("rx:8", b"UARTFOS: buffer sizes must be 16 to 30000"),
        ("baud:0", USAGE),
        ("speed:9600", USAGE),
    )]
    # Functions 1Bh and 00h, with the driver that the last row installed.
    record = session.run("1B00", program="FOSCALL.COM")
    speed = session.run("0083", program="FOSCALL.COM")  # 1200 bps, 8N1
    speeds.append(1200)
    # end:OK: at 1200 bps the line is still going out when a quiet
    # time-out ends, and its answer comes only after it.
    slow = session.sercon("end:OK rx-timeout:5000", b"AT\r\n" + SLOW_LINE + b"\r\n")
    record_after = session.run("1B00", program="FOSCALL.COM")
    installs.append(("unload", session.tool("/U")))
    gone = session.run("", stdin=b"AT\r\n")
    again = session.tool("/U")
    session.lines.append("UARTFOS /M")  # a last mark: the last run's bytes are out

    device = LineDevice(ANSWERS, speeds)
    config = dos_tests.DOSBOX_CONFIG.replace("serial1=disabled", "serial1=" + device.dosbox_serial())
    try:
        runs = session.start(config)
    finally:
        device.close()

    for what, index in installs:
        failures.equal("UARTFOS %s: status" % what, runs[index].status, "0")
    for number, (name, index, check) in enumerate(planned, 1):
        segment = device.segments[number] if number < len(device.segments) else None
        if segment is None:
            failures.true(name, False, "no mark on the line for this run")
            continue
        check(Check(failures, name, runs[index], segment))
    for arguments, message, index in refusals:
        failures.equal("UARTFOS %s: refused" % arguments, (runs[index].status, runs[index].stdout),
                       ("1", message + b"\r\n"))
    check_record(failures, "1Bh after install with baud:9600", runs[record], b"E3")
    failures.true("00h: status, all sent", (runs[speed].stdout or b"").startswith(b"AX=60"),
                  repr(runs[speed].stdout))
    check_record(failures, "1Bh after 00h", runs[record_after], b"83")
    if len(device.segments) > len(planned) + 1:
        check_slow(Check(failures, "00h: 1200 bps", runs[slow], device.segments[len(planned) + 1]),
                   b"AT\r", b"OK\r\nOK\r\n", 120.0)
    failures.equal("after unloading: no driver", runs[gone].error_lines(),
                   [b"Opening COM1...", b"Error opening com: No fossil installed", b""])
    failures.equal("unloading twice: status", runs[again].status, "1")
    if failures.messages:
        print("--- device log ---\n" + device.report())


# The speeds that the FOSSIL functions can set; sercon leaves any other
# to the driver.
SETTABLE = {110, 150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400}


def line_speed(driver, arguments):
    """The driver's last baud:, 115200 without; then sercon's, where it
    is one that the driver can be given."""
    speeds = [int(w[len("baud:"):], 0) for w in driver.split() if w.startswith("baud:")]
    speed = speeds[-1] if speeds else 115200
    asked = [int(w[len("baud:"):], 0) for w in arguments.split() if w.startswith("baud:")]
    return asked[-1] if asked and asked[-1] in SETTABLE else speed


CASES = {"line": (case_line, "dosbox")}


def add_serial_options(parser):
    parser.add_argument("--tools", required=True, help="the folder holding RUN.COM")
    parser.add_argument("--serial-tools", required=True, help="the folder holding UARTFOS.COM")
    parser.add_argument("--bound-exe", required=True, help="the one file, sercon.exe")


if __name__ == "__main__":
    sys.exit(dos_tests.main(CASES, add_serial_options))
