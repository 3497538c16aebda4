#!/usr/bin/env python3
"""The DOS build on a serial line: sercon.exe under DOSBox (fixed cycles,
so that runs compare), on the test FOSSIL driver UARTFOS.COM for DOSBox's
16550 at 115200, against the scripted device of tests/e2e/dos/serial.
All times are the host's clock, taken by the device: DOS's own clock steps in
55 ms ticks.

    dos_bench.py --bound-exe EXE --tools DIR --serial-tools DIR [--quick]

Rows: script lines per second with end:OK, beside the same script ended
by a quiet line (rx-timeout:100); the time from the device's OK to the
next line; receive throughput of a 64 KB answer, from the device's first
byte to sercon's close (DTR dropping), beside the line rate.
"""

import argparse
import os
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e", "dos"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e", "dos", "serial"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e", "devices"))
sys.path.insert(0, HERE)
import dos_tests  # noqa: E402
from line_device import DTR, LineDevice  # noqa: E402
from pty_bench import Table  # noqa: E402
from serial_tests import ANSWERS, BIG, SerialSession  # noqa: E402

BAUD = 115200
CYCLES = "fixed 50000"


def line_times(segment):
    """When each line came (its CR) and when each OK went."""
    lines = [t for t, k, v in segment.events if k == "data" and v.endswith(b"\r")]
    oks = [t for t, k, v in segment.events if k == "sent" and v.startswith(b"OK")]
    return lines, oks


def per_second(lines):
    return (len(lines) - 1) / (lines[-1] - lines[0]) if len(lines) > 1 else 0.0


def next_line_after(segment):
    """For each OK, the time until the next line's first byte came."""
    gaps, waiting = [], None
    for when, kind, value in segment.events:
        if kind == "sent" and value.startswith(b"OK"):
            waiting = when
        elif kind == "data" and waiting is not None:
            gaps.append(when - waiting)
            waiting = None
    return gaps


def throughput(segment, size):
    sent = [t for t, k, _ in segment.events if k == "sent"]
    closed = [t for t, level in segment.edges(DTR) if not level]
    if not sent or not closed:
        return 0.0
    return size / (closed[-1] - sent[0])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bound-exe", required=True)
    parser.add_argument("--tools", required=True, help="the folder holding RUN.COM")
    parser.add_argument("--serial-tools", required=True, help="the folder holding UARTFOS.COM")
    parser.add_argument("--quick", action="store_true")
    options = parser.parse_args()
    count = 50 if options.quick else 200
    script = b"AT\r\n" * count

    with tempfile.TemporaryDirectory(prefix="sercon-dos-bench-") as work:
        session = SerialSession(work, options.tools, options.serial_tools)
        session.install(options.bound_exe)
        session.lines.append("UARTFOS")
        ended = session.sercon("end:OK rx-timeout:2000", script)
        quiet = session.sercon("rx-timeout:100", script)
        big = session.sercon("end:END rx-timeout:5000", b"BIG\r\n")
        session.lines.append("UARTFOS /M")
        device = LineDevice(ANSWERS, [BAUD])
        settings = dos_tests.DOSBOX_CONFIG.replace(
            "serial1=disabled", "serial1=" + device.dosbox_serial()).replace(
            "cycles=max", "cycles=" + CYCLES)
        try:
            runs = session.start(settings)
        finally:
            device.close()
        segments = device.segments

    table = Table()
    problems = []
    for index, what in ((ended, "end:OK"), (quiet, "quiet end"), (big, "64 KB")):
        if runs[index].status != "0":
            problems.append("%s run: status %s" % (what, runs[index].status))
    if len(segments) < 4:
        print("dos_bench: the device saw %d runs of 3" % (len(segments) - 1))
        return 1
    with_end, _ = line_times(segments[1])
    with_quiet, _ = line_times(segments[2])
    rate, baseline = per_second(with_end), per_second(with_quiet)
    table.add("DOS: script lines per second, end:OK", rate, "rx-timeout:100", baseline,
              "> baseline", rate > baseline)
    gaps = next_line_after(segments[1])
    gap_ms = statistics.median(gaps) * 1000 if gaps else 0.0
    table.add("DOS: OK to next line, ms (median)", gap_ms, "DOS clock tick", 54.9,
              "< 1 tick", 0 < gap_ms < 54.9)
    lost = runs[big].stdout != BIG + b"END\r\n"
    answer = len(BIG) + len(b"END\r\n")
    received = throughput(segments[3], answer)
    table.add("DOS: receive 64 KB at 115200, bytes/s", received, "line rate", BAUD / 10.0,
              ">= 0.95, nothing lost", received >= 0.95 * BAUD / 10.0 and not lost, fmt="%.0f")
    if lost:
        problems.append("the 64 KB answer came out wrong")
    print("sercon.exe under DOSBox (cycles=%s) on UARTFOS at %d bps, %d script lines" % (
        CYCLES, BAUD, count))
    table.print()
    for problem in problems:
        print("  " + problem)
    missed = table.missed()
    if missed:
        print("targets missed: " + "; ".join(missed))
    return 0


if __name__ == "__main__":
    sys.exit(main())
