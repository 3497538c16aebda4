#!/usr/bin/env python3
"""The DOS build on a serial line: sercon.exe under DOSBox (fixed cycles,
so that runs compare), on the test FOSSIL driver UARTFOS.COM for DOSBox's
16550 at 115200, against the scripted device of tests/e2e/dos/serial.
All times are the host's clock, taken by the device: DOS's own clock steps in
55 ms ticks.

    dos_bench.py --bound-exe EXE --tools DIR --serial-tools DIR [--quick]

Rows, each against what the same rig allows in the same run: script
lines per second with end:OK, beside the floor, ROUNDTRP.COM
(dos_round_trip.asm), which does nothing but hand each line to the driver
and look for the OK's LF; the time from the device's OK to the next
line's first byte, beside the floor's and two character times more; the
receive throughput of a 64 KB answer, from the device's first byte to
sercon's close (DTR dropping), beside the line rate.  The floor is shown
beside what the line rate alone allows for an exchange's seven
characters: DOSBox moves a serial port's bytes on its own millisecond
ticks, which no DOS program can beat.
"""

import argparse
import os
import shutil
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
CHARACTER = 10.0 / BAUD  # seconds a character takes on the line, 8N1
LINE, OK = b"AT\r", b"OK\r\n"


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


def trimmed_mean(values, cut=0.1):
    """The mean of the middle 80%: DOSBox's ticks make the gaps fall in
    two heaps, between which a median jumps, and the ends are a busy
    host's stalls."""
    if not values:
        return 0.0
    ordered = sorted(values)
    drop = int(len(ordered) * cut)
    middle = ordered[drop:len(ordered) - drop] or ordered
    return sum(middle) / len(middle)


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
    parser.add_argument("--round-trip", required=True, help="ROUNDTRP.COM")
    parser.add_argument("--quick", action="store_true")
    options = parser.parse_args()
    count = 50 if options.quick else 200
    script = b"AT\r\n" * count

    with tempfile.TemporaryDirectory(prefix="sercon-dos-bench-") as work:
        session = SerialSession(work, options.tools, options.serial_tools)
        session.install(options.bound_exe)
        shutil.copyfile(options.round_trip, os.path.join(work, "ROUNDTRP.COM"))
        session.lines.append("UARTFOS")
        session.lines.append("UARTFOS /M")
        floor = session.run("%d" % count, program="ROUNDTRP.COM")
        ended = session.sercon("end:OK rx-timeout:2000", script)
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
    for index, what in ((floor, "ROUNDTRP"), (ended, "end:OK"), (big, "64 KB")):
        if runs[index].status != "0":
            problems.append("%s run: status %s" % (what, runs[index].status))
    if len(segments) < 4:
        print("dos_bench: the device saw %d runs of 3" % (len(segments) - 1))
        return 1
    floor_lines, _ = line_times(segments[1])
    lines, _ = line_times(segments[2])
    rate, floor_rate = per_second(lines), per_second(floor_lines)
    table.add("DOS: script lines per second, end:OK", rate, "ROUNDTRP", floor_rate,
              ">= 0.8", floor_rate > 0 and rate >= 0.8 * floor_rate)
    line_rate = 1.0 / ((len(LINE) + len(OK)) * CHARACTER)
    table.add("DOS: ROUNDTRP lines per second (shown only)", floor_rate,
              "line rate, 7 chars", line_rate, "", None)
    # Beyond the floor's, sercon's own turn may add two character times.
    gaps, floor_gaps = next_line_after(segments[2]), next_line_after(segments[1])
    gap_ms = trimmed_mean(gaps) * 1000
    bound_ms = (trimmed_mean(floor_gaps) + 2 * CHARACTER) * 1000 if floor_gaps else 0.0
    table.add("DOS: OK to next line, ms (trimmed mean)", gap_ms, "ROUNDTRP + 2 chars",
              bound_ms, "<= 1", 0 < gap_ms <= bound_ms, fmt="%.3f")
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
