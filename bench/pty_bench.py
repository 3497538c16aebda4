#!/usr/bin/env python3
"""Whole-program measurements of sercon through pseudo-terminals.

This process plays the device on the master side of a fresh pty for every
run; the program under test reads the slave.  Each figure is the median of
several runs and stands beside a baseline measured in the same invocation:
cat and socat reading the same kind of tty, socat -T with the same quiet
time, or the time bound that the design promises.

Usage: pty_bench.py --sercon PATH [--quick] [--runs N] [--megabytes N]
"""

import argparse
import fcntl
import os
import random
import select
import shutil
import statistics
import struct
import subprocess
import sys
import termios
import threading
import time
import tty

MB = 1 << 20
BLOCK = 64 * 1024


def now():
    return time.perf_counter()


class Pty:
    """A fresh pseudo-terminal; this process keeps both ends open, so the
    slave's settings last until the run is over."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)

    def unread(self):
        """Bytes the device wrote that the reader has not taken yet."""
        raw = fcntl.ioctl(self.slave, termios.FIONREAD, b"\0\0\0\0")
        return struct.unpack("i", raw)[0]

    def wait_drained(self, timeout=10.0):
        end = now() + timeout
        while self.unread() > 0:
            if now() > end:
                raise RuntimeError("reader stopped taking bytes")
            time.sleep(0.0002)
        return now()

    def wait_for(self, pattern, timeout=10.0):
        """Reads what the program sends until `pattern` has come; returns
        the moment its last byte arrived."""
        seen = b""
        end = now() + timeout
        while pattern not in seen:
            left = end - now()
            if left <= 0 or not select.select([self.master], [], [], left)[0]:
                raise RuntimeError("no %r from the program" % pattern)
            seen += os.read(self.master, 4096)
        return now()

    def write_all(self, data):
        view = memoryview(data)
        while view:
            put = os.write(self.master, view[:BLOCK])
            view = view[put:]

    def close(self):
        os.close(self.master)
        os.close(self.slave)


class Child:
    """A program under test, with its CPU time read at exit (wait4) and the
    moment of its exit seen through a pidfd."""

    def __init__(self, argv, stdin_data=None):
        self.proc = subprocess.Popen(
            argv, stdin=subprocess.PIPE if stdin_data is not None else subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pidfd = os.pidfd_open(self.proc.pid)
        if stdin_data is not None:
            self.proc.stdin.write(stdin_data)
            self.proc.stdin.close()
        self.cpu = None
        self.exited_at = None

    def wait_exit(self, timeout=30.0):
        if not select.select([self.pidfd], [], [], timeout)[0]:
            self.proc.kill()
            raise RuntimeError("%s did not end" % self.proc.args[0])
        self.exited_at = now()
        _, status, usage = os.wait4(self.proc.pid, 0)
        self.proc.returncode = os.waitstatus_to_exitcode(status)
        os.close(self.pidfd)
        self.cpu = usage.ru_utime + usage.ru_stime
        return self.exited_at


# --- data ----------------------------------------------------------------

def plain_text(size):
    line = bytes(range(0x21, 0x21 + 72)) + b"\n"
    return (line * (size // len(line) + 1))[:size]


def cr_heavy_text(size):
    pieces = [b"ok\r\n", b"\r", b"ab\r\r\n", b"x\r", b"\r\r\r", b"\n\r",
              b"line\r\n\n", b"OK\r\n\r\n"]
    rnd = random.Random(4095)
    block = b"".join(rnd.choice(pieces) for _ in range(MB // 4))[:MB]
    return (block * (size // MB + 1))[:size]


# --- receive throughput ----------------------------------------------------

def reader_argv(kind, tool, path, rx):
    if kind == "sercon":
        return [tool, "device:" + path, "rx-timeout:%d" % rx]
    if kind == "cat":
        return ["sh", "-c", 'exec cat < "$1" > /dev/null', "cat", path]
    return ["socat", "-u", path + ",rawer", "-"]


def throughput_run(kind, tool, data):
    """MB/s from the device's first byte until the reader has taken the
    last, and the reader's CPU seconds per MB over its whole life."""
    pty = Pty()
    try:
        if kind == "sercon":
            child = Child(reader_argv(kind, tool, pty.path, 50), b"go\n")
            pty.wait_for(b"go\r")
        else:
            child = Child(reader_argv(kind, tool, pty.path, 0))
            # One byte taken shows the reader is up and reading.
            os.write(pty.master, b"\n")
            pty.wait_drained()
        start = now()
        pty.write_all(data)
        end = pty.wait_drained()
        if kind != "sercon":
            os.close(pty.master)  # the hang-up ends cat and socat
            pty.master = os.open("/dev/null", os.O_RDONLY)
        child.wait_exit()
    finally:
        pty.close()
    megabytes = len(data) / MB
    return megabytes / (end - start), child.cpu / megabytes


# --- response end ----------------------------------------------------------

def response_burst(index):
    lines = [b"+RESP: %d,%d,abcdefghijklmnopqrstuvwxyz\r\n" % (index, n)
             for n in range(24)]
    return b"".join(lines) + b"OK\r\n"


def write_burst(pty, burst):
    """Writes a response in a few pieces, as a device does; returns the
    moment of the last byte."""
    step = len(burst) // 4 + 1
    for at in range(0, len(burst), step):
        os.write(pty.master, burst[at:at + step])
        time.sleep(0.002)
    return now()


def sercon_response_ends(tool, rx, lines):
    """For each of `lines` commands: from the device's last byte of the
    answer to the next command's arrival (or the program's exit)."""
    pty = Pty()
    ends = []
    try:
        child = Child([tool, "device:" + pty.path, "rx-timeout:%d" % rx],
                      b"AT+Q\n" * lines)
        pty.wait_for(b"\r")
        for index in range(lines):
            time.sleep(0.003)
            last = write_burst(pty, response_burst(index))
            if index + 1 < lines:
                ends.append(pty.wait_for(b"\r") - last)
            else:
                ends.append(child.wait_exit() - last)
    finally:
        pty.close()
    return ends


def socat_response_end(rx):
    pty = Pty()
    try:
        child = Child(["socat", "-T", "%.3f" % (rx / 1000.0), "-u",
                       pty.path + ",rawer", "-"])
        os.write(pty.master, b"\n")
        pty.wait_drained()
        last = write_burst(pty, response_burst(0))
        end = child.wait_exit()
    finally:
        pty.close()
    return end - last


# --- per-line cost ---------------------------------------------------------

def per_line_run(tool, rx, lines):
    """Mean time per line of a script against a device that answers each
    line at once, from the first line's arrival to the program's exit."""
    pty = Pty()
    try:
        child = Child([tool, "device:" + pty.path, "rx-timeout:%d" % rx],
                      b"AT\n" * lines)
        answered = 0
        first = None
        while answered < lines:
            if not select.select([pty.master], [], [], 10.0)[0]:
                raise RuntimeError("the script stalled")
            got = os.read(pty.master, 4096)
            if first is None:
                first = now()
            for _ in range(got.count(b"\r")):
                os.write(pty.master, b"OK\r\n")
                answered += 1
        end = child.wait_exit()
    finally:
        pty.close()
    return (end - first) / lines


# --- trickle ---------------------------------------------------------------

def trickle(argv_of, seconds, results, key):
    pty = Pty()
    try:
        argv, script = argv_of(pty.path)
        child = Child(argv, script)
        if script is not None:
            pty.wait_for(b"go\r")
        start = now()
        deadline = start + seconds
        tick = start
        while tick < deadline:
            os.write(pty.master, b".")
            tick += 0.1
            time.sleep(max(0.0, tick - now()))
        if script is None:
            os.close(pty.master)
            pty.master = os.open("/dev/null", os.O_RDONLY)
        end = child.wait_exit()
        results[key] = child.cpu / (end - start)
    finally:
        pty.close()


def trickle_pair(tool, seconds):
    """CPU share of one core while a byte comes every 100 ms, sercon and
    cat side by side on two ptys."""
    results = {}
    runs = [
        threading.Thread(target=trickle, args=(
            lambda p: ([tool, "device:" + p], b"go\n"), seconds, results,
            "sercon")),
        threading.Thread(target=trickle, args=(
            lambda p: (reader_argv("cat", tool, p, 0), None), seconds, results,
            "cat")),
    ]
    for t in runs:
        t.start()
    for t in runs:
        t.join()
    return results["sercon"], results["cat"]


# --- table -----------------------------------------------------------------

def median(values):
    return statistics.median(values)


class Table:
    def __init__(self):
        self.rows = []

    def add(self, figure, value, baseline_name, baseline, target, met,
            fmt="%.1f"):
        ratio = value / baseline if baseline else float("nan")
        self.rows.append((figure, fmt % value, baseline_name,
                          fmt % baseline, "%.2f" % ratio, target,
                          "yes" if met else "NO"))

    def print(self):
        head = ("figure", "sercon", "baseline", "", "ratio", "target", "met")
        widths = [max(len(r[i]) for r in self.rows + [head])
                  for i in range(len(head))]
        def line(r):
            return "  ".join([r[0].ljust(widths[0]), r[1].rjust(widths[1]),
                              r[2].ljust(widths[2]), r[3].rjust(widths[3]),
                              r[4].rjust(widths[4]), r[5].ljust(widths[5]),
                              r[6]])
        print(line(head))
        print("-" * len(line(head)))
        for r in self.rows:
            print(line(r))


def progress(text):
    print(text, file=sys.stderr, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sercon", required=True)
    parser.add_argument("--quick", action="store_true",
                        help="fewer, shorter runs (about 20 s)")
    parser.add_argument("--runs", type=int)
    parser.add_argument("--megabytes", type=int)
    args = parser.parse_args()
    for tool in ("cat", "socat"):
        if shutil.which(tool) is None:
            sys.exit("pty_bench: %s is needed as a baseline" % tool)

    quick = args.quick
    runs = args.runs or (3 if quick else 7)
    megabytes = args.megabytes or (8 if quick else 32)
    rx_response, rx_line = 100, 20
    responses = 4 if quick else 8
    script_lines = 200
    line_runs = 1 if quick else 3
    trickle_seconds = 3 if quick else 10
    tool = args.sercon

    table = Table()
    notes = []
    for name, make in (("plain", plain_text), ("CR/CR LF", cr_heavy_text)):
        data = make(megabytes * MB)
        progress("throughput, %s text: %d x %d MB each for sercon, cat, socat"
                 % (name, runs, megabytes))
        # Taken in turns, so that a noisy moment on the machine falls on
        # all three alike rather than on one of them.
        results = {"sercon": [], "cat": [], "socat": []}
        for _ in range(runs):
            for kind in results:
                results[kind].append(throughput_run(kind, tool, data))
        figures = {kind: (median([r[0] for r in runs_of]),
                          median([r[1] for r in runs_of]))
                   for kind, runs_of in results.items()}
        s, c, o = figures["sercon"], figures["cat"], figures["socat"]
        table.add("receive %s, MB/s" % name, s[0], "socat", o[0],
                  ">= socat", s[0] >= o[0])
        table.add("receive %s, CPU ms/MB" % name, s[1] * 1e3, "cat", c[1] * 1e3,
                  "<= 1.5 x cat", s[1] <= 1.5 * c[1], fmt="%.2f")
        notes.append("%s text: cat %.1f MB/s, socat %.2f CPU ms/MB" %
                     (name, c[0], o[1] * 1e3))

    progress("response end, rx %d ms: %d x %d responses, socat -T x %d" %
             (rx_response, runs, responses, runs))
    ends = []
    for _ in range(runs):
        ends += sercon_response_ends(tool, rx_response, responses)
    socat_ends = [socat_response_end(rx_response) for _ in range(runs)]
    bound = 2 * rx_response + 5
    table.add("response end (rx %d), median ms" % rx_response,
              median(ends) * 1e3, "socat -T", median(socat_ends) * 1e3,
              "<= %d ms" % bound, median(ends) * 1e3 <= bound)
    table.add("response end (rx %d), worst ms" % rx_response,
              max(ends) * 1e3, "socat -T", max(socat_ends) * 1e3,
              "<= %d ms" % bound, max(ends) * 1e3 <= bound)

    progress("per line, rx %d ms: %d x %d-line script" %
             (rx_line, line_runs, script_lines))
    per_line = median([per_line_run(tool, rx_line, script_lines)
                       for _ in range(line_runs)])
    bound = 2 * rx_line + 2
    table.add("per line (rx %d, instant device), ms" % rx_line,
              per_line * 1e3, "bound", bound, "<= 2 x rx + 2 ms",
              per_line * 1e3 <= bound)

    progress("trickle: one byte per 100 ms for %d s" % trickle_seconds)
    sercon_share, cat_share = trickle_pair(tool, trickle_seconds)
    table.add("trickle, %% of a core over %d s" % trickle_seconds,
              sercon_share * 100, "cat", cat_share * 100, "< 1 %",
              sercon_share < 0.01, fmt="%.3f")

    print("sercon %s: medians of %d runs (%d MB per throughput run)%s" %
          (tool, runs, megabytes, ", quick" if quick else ""))
    table.print()
    for note in notes:
        print("  " + note)
    missed = [r[0] for r in table.rows if r[6] != "yes"]
    if missed:
        print("targets missed: " + "; ".join(missed))


if __name__ == "__main__":
    main()
