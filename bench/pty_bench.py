#!/usr/bin/env python3
"""Whole-program measurements of sercon through pseudo-terminals.

This process plays the device on the master side of a fresh pty for every
run; the program under test reads the slave.  Times run from the device's
first byte to the last byte on the program's standard output, which this
process reads too, or to the program's exit where the input has ended and
the exit is what a script waits for.  Each figure is the median (or the
worst, where so named) of several runs and stands beside a baseline
measured in the same invocation: cat, socat (with its crnl conversion for
text with CRs), socat -T with the same quiet time, an expect script doing
the same exchange, a round trip through the same kind of pty by a client
that does nothing else (the bound of a script's line), or the bound itself
where nothing else does the job.

The network ports are timed through Debian's ser2net serving such a pty
(with the modem-lines shim of the tests preloaded, --modem-lines, and
without its chardelay, which would add a millisecond or more to every
answer for every client), beside a bare TCP client doing the same through
the same server in the same run (the floor), the same device on a local
pty and pyserial's rfc2217:// client.

Usage: pty_bench.py --sercon PATH [--round-trip PATH]
                    [--sercon-exe PATH --wineprefix DIR]
                    [--modem-lines PATH] [--quick] [--runs N] [--megabytes N]
"""

import argparse
import fcntl
import os
import random
import re
import select
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

MB = 1 << 20
BLOCK = 64 * 1024
WINE_PORT = 9  # COM9 of the bench's own Wine prefix points at the device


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

    def write_all(self, data, timeout=10.0):
        """Writes as the device sends, as fast as the reader takes it; a
        reader that stops taking bytes (it ended) fails the run."""
        view = memoryview(data)
        os.set_blocking(self.master, False)
        try:
            while view:
                if not select.select([], [self.master], [], timeout)[1]:
                    raise RuntimeError("reader stopped taking bytes")
                try:
                    put = os.write(self.master, view[:BLOCK])
                except BlockingIOError:
                    continue
                view = view[put:]
        finally:
            os.set_blocking(self.master, True)

    def hang_up(self):
        """Closes the device side, which ends cat and socat."""
        os.close(self.master)
        self.master = os.open("/dev/null", os.O_RDONLY)

    def close(self):
        os.close(self.master)
        os.close(self.slave)


class Output:
    """Where a program's standard output goes: a pipe or a pty that a
    thread of this process reads, or a file whose size a thread watches.
    `last` is the moment the last byte came, `reached` the moment the
    count of bytes first reached `expected` (for a pipe)."""

    def __init__(self, kind="pipe", keep=False, expected=None):
        self.kind = kind
        self.keep = keep
        self.expected = expected
        self.data = bytearray()
        self.count = 0
        self.last = None
        self.reached = None
        self._done = threading.Event()
        if kind == "file":
            self._file = tempfile.TemporaryFile()
            self.child_fd = self._file.fileno()
            self._read_fd = None
            self._samples = []
            target = self._watch_file
        else:
            if kind == "pty":
                self._read_fd, self.child_fd = os.openpty()
                tty.setraw(self.child_fd)
            else:
                self._read_fd, self.child_fd = os.pipe()
            target = self._read
        self._thread = threading.Thread(target=target, daemon=True)
        self._thread.start()

    def _read(self):
        while True:
            try:
                got = os.read(self._read_fd, MB)
            except OSError:  # a pty's reader gets EIO once the writer has gone
                break
            if not got:
                break
            self.last = now()
            self.count += len(got)
            if self.reached is None and self.expected is not None and \
                    self.count >= self.expected:
                self.reached = self.last
            if self.keep:
                self.data += got

    def _watch_file(self):
        while not self._done.is_set():
            self._samples.append((now(), os.fstat(self.child_fd).st_size))
            time.sleep(0.0005)

    def started(self):
        """The child has its copy of the descriptor."""
        if self.kind == "pipe":
            os.close(self.child_fd)

    def finish(self):
        """After the child's exit: waits for what is still on the way."""
        if self.kind == "pipe":
            self._thread.join(10)
            os.close(self._read_fd)
        elif self.kind == "pty":
            # The slave stays open here, so no end of file comes: wait until
            # the reader has been idle for a while.
            give_up = now() + 10
            while (self.last is None or now() - self.last < 0.05) and now() < give_up:
                time.sleep(0.01)
            os.close(self.child_fd)
            self._thread.join(10)
            os.close(self._read_fd)
        else:
            self._done.set()
            self._thread.join(10)
            self._samples.append((now(), os.fstat(self.child_fd).st_size))
            final = self._samples[-1][1]
            self.count = final
            self.last = next(t for t, size in self._samples if size == final)
            if self.keep:
                self._file.seek(0)
                self.data = bytearray(self._file.read())
            self._file.close()
        return self


class Child:
    """A program under test, with its CPU time read at exit (wait4) and the
    moment of its exit seen through a pidfd."""

    def __init__(self, argv, stdin_data=None, output=None, env=None):
        self.output = output or Output()
        self.proc = subprocess.Popen(
            argv, stdin=subprocess.PIPE if stdin_data is not None else subprocess.DEVNULL,
            stdout=self.output.child_fd, stderr=subprocess.DEVNULL, env=env)
        self.output.started()
        self.pidfd = os.pidfd_open(self.proc.pid)
        if stdin_data is not None:
            self.proc.stdin.write(stdin_data)
            self.proc.stdin.close()
        self.cpu = None
        self.exited_at = None

    def wait_exit(self, timeout=60.0):
        if not select.select([self.pidfd], [], [], timeout)[0]:
            self.proc.kill()
            raise RuntimeError("%s did not end" % self.proc.args[0])
        self.exited_at = now()
        _, status, usage = os.wait4(self.proc.pid, 0)
        self.proc.returncode = os.waitstatus_to_exitcode(status)
        os.close(self.pidfd)
        self.cpu = usage.ru_utime + usage.ru_stime
        self.output.finish()
        return self.exited_at


# --- data ----------------------------------------------------------------

LINE = bytes(range(0x21, 0x21 + 72))


def lines_with(end, size):
    """Whole lines, about `size` bytes: a last line cut short would have a
    line end added at the end of the answer."""
    line = LINE + end
    return line * (size // len(line))


def binary_data(size):
    block = random.Random(4095).randbytes(MB)
    return (block * (size // MB + 1))[:size]


DATA = {
    "plain": lambda size: lines_with(b"\n", size),
    "CR LF": lambda size: lines_with(b"\r\n", size),
    "CR only": lambda size: lines_with(b"\r", size),
    "binary": binary_data,
}
# Text whose line ends a user would have socat convert as well.
SOCAT_CRNL = ("CR LF", "CR only")


def ideal_line_ends(data):
    """The line-end work applied to the whole stream at once."""
    return re.sub(rb"\r+\n?", b"\n", data)


# --- receive throughput ----------------------------------------------------

# Long enough that a stall of this process on a busy machine does not look
# like the end of the answer; the clock does not wait for it.
THROUGHPUT_RX = 250


def reader_argv(kind, tool, path, crnl=False):
    if kind == "sercon":
        return [tool, "device:" + path, "rx-timeout:%d" % THROUGHPUT_RX]
    if kind == "cat":
        return ["sh", "-c", 'exec cat < "$1"', "cat", path]
    return ["socat", "-u", path + ",rawer" + (",crnl" if crnl else ""), "-"]


def throughput_run(kind, tool, data, crnl=False, keep=False, expected=None):
    """MB/s from the device's first byte to the last byte on the reader's
    standard output, the reader's CPU seconds per MB over its whole life,
    and the Output.  With `expected`, the clock stops once that many bytes
    have come: the line end that sercon adds when the answer ends (to a
    last line that has none, or that ends in a CR whose LF might still
    have come) belongs to the quiet end, which is timed on its own."""
    pty = Pty()
    try:
        output = Output(keep=keep, expected=expected)
        if kind == "sercon":
            child = Child(reader_argv(kind, tool, pty.path), b"go\n", output)
            pty.wait_for(b"go\r")
        else:
            child = Child(reader_argv(kind, tool, pty.path, crnl), None, output)
            # One byte taken shows the reader is up and reading.
            os.write(pty.master, b"\n")
            pty.wait_drained()
        start = now()
        pty.write_all(data)
        pty.wait_drained()
        if kind != "sercon":
            # The last byte has been taken; give it time to come out.
            time.sleep(0.05)
            pty.hang_up()
        child.wait_exit()
    finally:
        pty.close()
    megabytes = len(data) / MB
    end = output.reached or output.last
    return megabytes / (end - start), child.cpu / megabytes, output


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
                       pty.path + ",rawer,crnl", "-"])
        os.write(pty.master, b"\n")
        pty.wait_drained()
        last = write_burst(pty, response_burst(0))
        end = child.wait_exit()
    finally:
        pty.close()
    return end - last


# --- per-line cost ---------------------------------------------------------

def answer_lines(pty, child, lines):
    """Plays a device that answers each line at once with OK; returns the
    time per line from the first line's arrival to the program's exit."""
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
    return (end - first) / lines


def per_line_run(tool, lines, arguments):
    pty = Pty()
    try:
        child = Child([tool, "device:" + pty.path] + arguments, b"AT\n" * lines)
        return answer_lines(pty, child, lines)
    finally:
        pty.close()


EXPECT_SCRIPT = r"""
set port [open [lindex $argv 0] r+]
fconfigure $port -mode 57600,n,8,1 -translation binary -buffering none
spawn -open $port
set timeout 10
for {set i 0} {$i < [lindex $argv 1]} {incr i} {
    send "AT\r"
    expect {
        "OK\r\n" {}
        timeout { exit 1 }
    }
}
"""


PYSERIAL_SCRIPT = r"""
import sys
import serial
port = serial.Serial(sys.argv[1], 57600, timeout=10)
for _ in range(int(sys.argv[2])):
    port.write(b"AT\r")
    if not port.read_until(b"OK\r\n").endswith(b"OK\r\n"):
        sys.exit(1)
"""


def client_per_line_run(client, lines):
    """The same device for any client: `client(path, lines)` gives its
    command line and its standard input (None for none)."""
    pty = Pty()
    try:
        argv, script = client(pty.path, lines)
        child = Child(argv, script)
        return answer_lines(pty, child, lines)
    finally:
        pty.close()


def sercon_client(tool, arguments):
    return lambda path, lines: ([tool, "device:" + path] + arguments,
                                b"AT\n" * lines)


def expect_client(script):
    return lambda path, lines: (["expect", "-f", script, path, str(lines)],
                                None)


def pyserial_client(python):
    return lambda path, lines: ([python, "-c", PYSERIAL_SCRIPT, path,
                                 str(lines)], None)


def round_trip_client(tool):
    return lambda path, lines: ([tool, path, str(lines)], None)


# What pyserial's rfc2217:// client does for the same exchange: each line
# written, then read as it comes until its OK has come.
PYSERIAL_URL_SCRIPT = r"""
import sys
import serial
port = serial.serial_for_url(sys.argv[1], baudrate=57600, timeout=10)
for _ in range(int(sys.argv[2])):
    port.write(b"AT\r")
    seen = b""
    while not seen.endswith(b"OK\r\n"):
        got = port.read(port.in_waiting or 1)
        if not got:
            sys.exit(1)
        seen += got
port.close()
"""


def python_with_serial():
    """A Python that has pyserial (Debian's python3-serial goes to the
    system's Python), or None."""
    for python in (sys.executable, shutil.which("python3"), "/usr/bin/python3"):
        if python and subprocess.run([python, "-c", "import serial"],
                                     stderr=subprocess.DEVNULL).returncode == 0:
            return python
    return None


def ser2net_serving(pty, mode, shim):
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests",
                                    "e2e", "devices"))
    from ser2net import Ser2net
    return Ser2net(pty.path, shim, mode, chardelay=False)


def served_per_line_run(argv_of, lines, mode, shim):
    """answer_lines through ser2net serving a fresh pty; `argv_of` gives
    the program's command line for the server's port."""
    pty = Pty()
    try:
        with ser2net_serving(pty, mode, shim) as server:
            child = Child(argv_of(server), b"AT\n" * lines)
            return answer_lines(pty, child, lines)
    finally:
        pty.close()


# A paste of long lines, sent with no answer awaited: what sercon writes
# for it (each line end a CR) is what the bare client writes.
PASTE_LINE = 64 * 1024


def paste_text(size):
    line = bytes(random.Random(7).choice(b"abcdefghij") for _ in range(PASTE_LINE - 1))
    return (line + b"\n") * (size // PASTE_LINE)


BARE_PASTE_SCRIPT = r"""
import socket
import sys
data = sys.stdin.buffer.read()
with socket.create_connection(("127.0.0.1", int(sys.argv[1]))) as connection:
    connection.sendall(data)
    connection.shutdown(socket.SHUT_WR)
    connection.recv(1)
"""


def count_arrivals(pty, total, timeout=30.0):
    """Reads what comes until `total` bytes have; the seconds from the
    first byte to the last."""
    got, first = 0, None
    while got < total:
        if not select.select([pty.master], [], [], timeout)[0]:
            raise RuntimeError("the paste stalled at %d bytes" % got)
        got += len(os.read(pty.master, BLOCK))
        if first is None:
            first = now()
    return now() - first


def served_paste_run(argv_of, text):
    """MB/s of `text` through socket:// to ser2net and a pty device that
    reads and counts; `argv_of` gives the client's command line.  Without
    the modem-lines shim, which logs every write and would be what is
    timed: raw TCP needs no modem lines."""
    pty = Pty()
    try:
        with ser2net_serving(pty, "raw", "") as server:
            child = Child(argv_of(server), text)
            seconds = count_arrivals(pty, len(text))
            child.wait_exit()
            return len(text) / MB / seconds
    finally:
        pty.close()


def takes_keyword(tool, keyword):
    """Whether the program knows `keyword`: an unknown one gives the usage
    text before any port is touched."""
    done = subprocess.run([tool, keyword, "device:/nonexistent/port"],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, timeout=10)
    return b"usage:" not in done.stderr


# --- the Windows build under Wine -------------------------------------------

class Wine:
    """The bench's own Wine prefix, made once and kept, with a persistent
    server for the run so that each program starts quickly."""

    def __init__(self, exe, prefix):
        self.exe = exe
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.link = os.path.join(prefix, "dosdevices", "com%d" % WINE_PORT)
        os.makedirs(prefix, exist_ok=True)
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, env=self.env, timeout=300)
        subprocess.run(["wineserver", "-p"], **quiet)
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            subprocess.run(["wineboot", "-i"], check=True, **quiet)
        # Wine's services start with the first program: not inside a run.
        subprocess.run(["wine", "cmd", "/c", "exit"], **quiet)

    def point_port_at(self, path):
        if os.path.lexists(self.link):
            os.unlink(self.link)
        if path:
            os.symlink(path, self.link)

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60)


ANSWER_100K = lines_with(b"\r\n", 100 * 1024)


def answer_run(argv_of, output_kind, env=None, wine=None):
    """One 100 KB answer: milliseconds from the device's first byte to the
    last byte on standard output, and whether the output is right."""
    pty = Pty()
    try:
        if wine:
            wine.point_port_at(pty.path)
        output = Output(output_kind, keep=True)
        child = Child(argv_of(pty.path), b"go\n", output, env)
        pty.wait_for(b"go\r", timeout=60)
        start = now()
        pty.write_all(ANSWER_100K)
        child.wait_exit()
    finally:
        if wine:
            wine.point_port_at(None)
        pty.close()
    text = bytes(output.data)
    if wine:
        # Wine's console shows and hides the cursor around writes to a
        # terminal, and the Windows C runtime writes each LF as CR LF.
        text = re.sub(rb"\x1b\[\?25[hl]", b"", text).replace(b"\r\n", b"\n")
    return (output.last - start) * 1e3, text == ideal_line_ends(ANSWER_100K)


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
            pty.hang_up()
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
            lambda p: (reader_argv("cat", tool, p), None), seconds, results,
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
        """A row; `met` None for a row that is shown only."""
        ratio = "%.2f" % (value / baseline) if baseline else ""
        verdict = "" if met is None else "met" if met else "NOT MET"
        self.rows.append((figure, fmt % value, baseline_name,
                          fmt % baseline, ratio, target, verdict))

    def not_measured(self, figure, target, why):
        self.rows.append((figure, "-", "", "", "", target, "not measured: " + why))

    def print(self):
        head = ("figure", "sercon", "baseline", "", "ratio", "target", "")
        widths = [max(len(r[i]) for r in self.rows + [head])
                  for i in range(len(head))]
        def line(r):
            return "  ".join([r[0].ljust(widths[0]), r[1].rjust(widths[1]),
                              r[2].ljust(widths[2]), r[3].rjust(widths[3]),
                              r[4].rjust(widths[4]), r[5].ljust(widths[5]),
                              r[6]]).rstrip()
        print(line(head))
        print("-" * len(line(head)))
        for r in self.rows:
            print(line(r))

    def missed(self):
        return [r[0] for r in self.rows if r[6] == "NOT MET"]


def progress(text):
    print(text, file=sys.stderr, flush=True)


def again(run, *args, **keywords):
    """A run, tried up to three times: on a busy machine a stall of this
    process can end a program's answer early, or hold a device's reply."""
    for attempt in range(3):
        try:
            return run(*args, **keywords)
        except RuntimeError as failure:
            if attempt == 2:
                raise
            progress("  a run failed (%s); once more" % failure)


# --- the figures -------------------------------------------------------------

# Rows that hold sercon at parity with a peer flip from run to run on a
# shared machine: each is the median of at least this many runs, and fails
# only where sercon falls behind by more than the tolerance.
PARITY_RUNS = 5
PARITY_TOLERANCE = 0.95


def measure_throughput(table, notes, tool, runs, megabytes, pending):
    runs = max(runs, PARITY_RUNS)
    for name, make in DATA.items():
        data = make(megabytes * MB)
        crnl = name in SOCAT_CRNL
        progress("throughput, %s: %d x %d MB each for sercon, cat, socat%s"
                 % (name, runs, megabytes, " (crnl)" if crnl else ""))
        # Taken in turns, so that a noisy moment on the machine falls on
        # all three alike rather than on one of them.
        results = {"sercon": [], "cat": [], "socat": []}
        expected = {"sercon": len(ideal_line_ends(data))}
        for _ in range(runs):
            for kind in results:
                results[kind].append(again(
                    throughput_run, kind, tool, data, crnl,
                    expected=expected.get(kind))[:2])
        figures = {kind: (median([r[0] for r in runs_of]),
                          median([r[1] for r in runs_of]))
                   for kind, runs_of in results.items()}
        s, c, o = figures["sercon"], figures["cat"], figures["socat"]
        socat = "socat crnl" if crnl else "socat"
        table.add("receive %s, MB/s" % name, s[0], socat, o[0],
                  ">= %.2f x socat" % PARITY_TOLERANCE,
                  s[0] >= PARITY_TOLERANCE * o[0])
        pending_row(table, pending)
        limit = 1.5 if name == "plain" else 1.2
        table.add("receive %s, CPU ms/MB" % name, s[1] * 1e3, "cat", c[1] * 1e3,
                  "<= %.1f x cat / %.2f" % (limit, PARITY_TOLERANCE),
                  s[1] * PARITY_TOLERANCE <= limit * c[1], fmt="%.2f")
        notes.append("%s: cat %.1f MB/s, %s %.2f CPU ms/MB" %
                     (name, c[0], socat, o[1] * 1e3))


def measure_stray_crs(table, notes, tool, megabytes, pending):
    progress("CR LF text, %d MB through a pty: stray CRs" % megabytes)
    data = DATA["CR LF"](megabytes * MB)
    _, _, output = again(throughput_run, "sercon", tool, data, keep=True)
    stray = output.data.count(b"\r")
    equal = output.data == data.replace(b"\r\n", b"\n")
    if not equal:
        notes.append("%d MB CR LF: the output differs from the ideal conversion"
                     % megabytes)
    table.add("%d MB CR LF: stray CRs" % megabytes, stray, "ideal", 0,
              "0, output = ideal", stray == 0 and equal, fmt="%d")
    pending_row(table, pending)


def pending_row(table, why):
    """Marks the row just added as waiting for work not on main yet, when
    it misses its target for that reason."""
    if why and table.rows[-1][6] == "NOT MET":
        table.rows[-1] = table.rows[-1][:6] + ("not met yet: " + why,)


def measure_response_end(table, tool, rx, samples, socat_runs, pending):
    progress("quiet end, rx %d ms: %d answers, socat -T x %d" %
             (rx, samples, socat_runs))
    ends = []
    while len(ends) < samples:
        ends += again(sercon_response_ends, tool, rx, min(5, samples - len(ends)))
    socat_ends = [again(socat_response_end, rx) for _ in range(socat_runs)]
    bound = rx + 5
    table.add("quiet end (rx %d), median ms" % rx, median(ends) * 1e3,
              "socat -T", median(socat_ends) * 1e3, "<= rx + 5 ms",
              median(ends) * 1e3 <= bound)
    pending_row(table, pending)
    table.add("quiet end (rx %d), worst of %d, ms" % (rx, samples),
              max(ends) * 1e3, "socat -T", max(socat_ends) * 1e3,
              "<= rx + 5 ms", max(ends) * 1e3 <= bound)
    pending_row(table, pending)


def measure_per_line(table, tool, rx, lines, runs, pending):
    progress("per line without end:, rx %d ms: %d x %d lines" % (rx, runs, lines))
    per_line = median([again(per_line_run, tool, lines, ["rx-timeout:%d" % rx])
                       for _ in range(runs)]) * 1e3
    table.add("per line, rx %d, no end:, ms" % rx, per_line, "bound",
              rx + 3, "<= rx + 3 ms", per_line <= rx + 3)
    pending_row(table, pending)


def missing_answer_work(tool):
    """Why the figures that depend on the answer-end work and the POSIX
    read gap cannot meet their targets with this sercon, or ""."""
    if not takes_keyword(tool, "end:OK"):
        return "this sercon has no end:"
    # Without the gap a read gathers until rx has passed, OK or not.
    if per_line_run(tool, 3, ["end:OK", "rx-timeout:300"]) > 0.2:
        return "this sercon's reads wait out rx (no read gap)"
    return ""


def measure_end_ok(table, tool, round_trip, lines, runs, pending):
    """A script's lines with end:OK against their bound: the device answers
    each line at once, so a line costs one round trip through the pty and
    what the client does around it.  The bound is a client that does
    nothing else, measured on the same kind of pty in the same run; expect
    and pyserial do the same job and are shown beside it."""
    figure = "lines/s with end:OK"
    target = ">= 0.9 x round trip"
    why = pending
    if not why and not (round_trip and os.path.exists(round_trip)):
        why = "no pty_round_trip built"
    if why:
        table.not_measured(figure, target, why)
        return
    clients = {"sercon": sercon_client(tool, ["end:OK", "rx-timeout:1000"]),
               "round trip": round_trip_client(round_trip)}
    shown = {"expect": "expect is not installed",
             "pyserial": "pyserial is not installed (python3-serial)"}
    script = None
    if shutil.which("expect"):
        with tempfile.NamedTemporaryFile("w", suffix=".exp",
                                         delete=False) as f:
            f.write(EXPECT_SCRIPT)
        script = f.name
        clients["expect"] = expect_client(script)
        del shown["expect"]
    python = python_with_serial()
    if python:
        clients["pyserial"] = pyserial_client(python)
        del shown["pyserial"]
    progress("per line with end:OK: %d x %d lines for %s" %
             (runs, lines, ", ".join(clients)))
    # In turns, so that a busy moment falls on all of them alike.
    times = {name: [] for name in clients}
    try:
        for _ in range(runs):
            for name, client in clients.items():
                times[name].append(again(client_per_line_run, client, lines))
    finally:
        if script:
            os.unlink(script)
    rate = {name: 1 / median(values) for name, values in times.items()}
    table.add(figure, rate["sercon"], "round trip", rate["round trip"],
              target, rate["sercon"] >= 0.9 * rate["round trip"], fmt="%.0f")
    for name in ("expect", "pyserial"):
        if name in rate:
            table.add(figure, rate["sercon"], name, rate[name],
                      "(shown only)", None, fmt="%.0f")
        else:
            table.not_measured(figure + " beside " + name, "(shown only)",
                               shown[name])


def wine_per_line_run(wine, exe, lines, arguments):
    pty = Pty()
    try:
        wine.point_port_at(pty.path)
        child = Child(["wine", exe, "com:%d" % WINE_PORT] + arguments,
                      b"AT\n" * lines, env=wine.env)
        return answer_lines(pty, child, lines)
    finally:
        wine.point_port_at(None)
        pty.close()


def missing_answer_run(argv_of, rx, env=None, wine=None):
    """A modem that echoes a line and never says OK (ATQ1): seconds from
    the line's arrival to the next line's, which the program sends once it
    has waited the receive time-out after the echo."""
    pty = Pty()
    try:
        if wine:
            wine.point_port_at(pty.path)
        child = Child(argv_of(pty.path) + ["end:OK", "rx-timeout:%d" % rx],
                      b"ATQ1\nAT\n", env=env)
        sent = pty.wait_for(b"ATQ1\r", timeout=60)
        os.write(pty.master, b"ATQ1\r\r\n")
        next_line = pty.wait_for(b"AT\r")
        os.write(pty.master, b"AT\r\r\nOK\r\n")
        child.wait_exit()
    finally:
        if wine:
            wine.point_port_at(None)
        pty.close()
    return next_line - sent


def measure_wine_lines(table, wine, tool, exe, lines, runs):
    """Script lines with end texts under Wine, beside the POSIX build in
    the same run: an answer that ends at its OK, and one that never does."""
    rx = 500
    progress("per line with end:OK under Wine: %d x %d lines, POSIX beside "
             "it; an answer missing (rx %d) x %d each" % (runs, lines, rx, runs))
    per_line = {"posix": [], "wine": []}
    missing = {"posix": [], "wine": []}
    argv = {"posix": lambda path: [tool, "device:" + path],
            "wine": lambda path: ["wine", exe, "com:%d" % WINE_PORT]}
    arguments = ["end:OK", "rx-timeout:1000"]
    for _ in range(runs):
        per_line["posix"].append(again(per_line_run, tool, lines, arguments))
        per_line["wine"].append(again(wine_per_line_run, wine, exe, lines,
                                      arguments))
        missing["posix"].append(again(missing_answer_run, argv["posix"], rx))
        missing["wine"].append(again(missing_answer_run, argv["wine"], rx,
                                     wine.env, wine))
    posix, windows = median(per_line["posix"]) * 1e3, median(per_line["wine"]) * 1e3
    table.add("Windows (Wine), per line with end:OK, ms", windows,
              "POSIX", posix, "<= 10 x POSIX", windows <= 10 * posix, fmt="%.3f")
    for build, label in (("posix", "POSIX"), ("wine", "Windows (Wine)")):
        took = median(missing[build]) * 1e3
        table.add("%s, answer missing (rx %d), ms" % (label, rx), took,
                  "rx", rx, "<= 1.1 x rx", took <= 1.1 * rx)


def network_why_not(tool, shim, round_trip, pending):
    """Why the network rows cannot be measured, or ""."""
    if pending:
        return pending
    if shutil.which("ser2net") is None:
        return "ser2net is not installed"
    if not shim or not os.path.exists(shim):
        return "no modem-lines shim built"
    if not (round_trip and os.path.exists(round_trip)):
        return "no pty_round_trip built"
    if b"rfc2217://" not in subprocess.run(
            [tool, "--help"], capture_output=True, timeout=10).stdout:
        return "this sercon has no network ports"
    return ""


NETWORK_KINDS = (("rfc2217://", "telnet"), ("socket://", "raw"))


def measure_network(table, tool, shim, round_trip, lines, runs, pending):
    """A script's lines with end:OK over each kind of network port, against
    a bare TCP client's round trip through the same ser2net, and a paste of
    long lines over socket:// against a bare client writing the same."""
    figure = "lines/s with end:OK over %s"
    paste_figure = "1 MB paste of %d KB lines over socket://, MB/s" % (
        PASTE_LINE // 1024)
    why = network_why_not(tool, shim, round_trip, pending)
    if why:
        for kind, _ in NETWORK_KINDS:
            table.not_measured(figure % kind, ">= 0.8 x bare client", why)
        table.not_measured(paste_figure, ">= 0.5 x bare client", why)
        return
    python = python_with_serial()
    progress("per line with end:OK over rfc2217:// and socket:// (ser2net, "
             "no chardelay), a bare TCP client, a local pty and pyserial: "
             "%d x %d lines; a 1 MB paste over socket:// x %d" %
             (runs, lines, runs))
    arguments = ["end:OK", "rx-timeout:1000"]
    bare = lambda server: [round_trip, "tcp:%d" % server.port, str(lines)]
    clients = {}
    for kind, mode in NETWORK_KINDS:
        clients[kind, "sercon"] = (mode, lambda server, kind=kind: [
            tool, kind + server.address] + arguments)
        clients[kind, "bare"] = (mode, bare)
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
        f.write(PYSERIAL_URL_SCRIPT)
    if python:
        clients["rfc2217://", "pyserial"] = ("telnet", lambda server: [
            python, f.name, "rfc2217://" + server.address, str(lines)])
    text = paste_text(MB)
    pasters = {"sercon": lambda server: [tool, "socket://" + server.address,
                                         "commands:0", "rx-timeout:1"],
               "bare": lambda server: [sys.executable, "-c",
                                       BARE_PASTE_SCRIPT, str(server.port)]}
    # In turns, so that a busy moment falls on all of them alike.
    times = {name: [] for name in clients}
    rates = {name: [] for name in pasters}
    local = []
    try:
        for _ in range(runs):
            local.append(again(per_line_run, tool, lines, arguments))
            for name, (mode, argv_of) in clients.items():
                times[name].append(again(served_per_line_run, argv_of, lines,
                                         mode, shim))
            for name, argv_of in pasters.items():
                rates[name].append(again(served_paste_run, argv_of, text))
    finally:
        os.unlink(f.name)
    rate = {name: 1 / median(values) for name, values in times.items()}
    for kind, _ in NETWORK_KINDS:
        ours, floor = rate[kind, "sercon"], rate[kind, "bare"]
        table.add(figure % kind, ours, "bare client", floor,
                  ">= 0.8 x bare client", ours >= 0.8 * floor, fmt="%.0f")
    table.add(figure % "rfc2217://", rate["rfc2217://", "sercon"], "local pty",
              1 / median(local), "(shown only)", None, fmt="%.0f")
    if python:
        table.add(figure % "rfc2217://", rate["rfc2217://", "sercon"],
                  "pyserial", rate["rfc2217://", "pyserial"], "(shown only)",
                  None, fmt="%.0f")
    else:
        table.not_measured(figure % "rfc2217://" + " beside pyserial",
                           "(shown only)", "python3-serial is not installed")
    ours, floor = median(rates["sercon"]), median(rates["bare"])
    table.add(paste_figure, ours, "bare client", floor, ">= 0.5 x bare client",
              ours >= 0.5 * floor)


def measure_wine(table, notes, tool, exe, prefix, runs, lines):
    what = "100 KB answer"
    if not exe or not os.path.exists(exe):
        table.not_measured("Windows build, " + what, "", "no sercon.exe built")
        return
    if shutil.which("wine") is None or shutil.which("wineserver") is None:
        table.not_measured("Windows build, " + what, "", "Wine is not installed")
        return
    progress("100 KB answer to a file and to a pty: %d runs each, POSIX and "
             "Windows (Wine)" % runs)
    wine = Wine(exe, prefix)
    try:
        argv = {
            "posix": lambda path: [tool, "device:" + path, "rx-timeout:50"],
            "wine": lambda path: ["wine", exe, "com:%d" % WINE_PORT, "rx-timeout:50"],
        }
        times = {}
        wrong = set()
        for _ in range(runs):
            for build in ("posix", "wine"):
                for kind in ("file", "pty"):
                    ms, ok = again(answer_run, argv[build], kind,
                                        wine.env if build == "wine" else None,
                                        wine if build == "wine" else None)
                    times.setdefault((build, kind), []).append(ms)
                    if not ok:
                        wrong.add((build, kind))
        add_answer_rows(table, notes, what, times, wrong)
        measure_wine_lines(table, wine, tool, exe, lines, runs)
    finally:
        wine.stop()


def add_answer_rows(table, notes, what, times, wrong):
    t = {key: median(values) for key, values in times.items()}
    for build, kind in sorted(wrong):
        notes.append("%s build, %s to a %s: the output was wrong" % (build, what, kind))
    table.add("POSIX, %s to a pty, ms" % what, t["posix", "pty"],
              "to a file", t["posix", "file"], "<= 3 x to a file",
              not wrong and t["posix", "pty"] <= 3 * t["posix", "file"])
    table.add("Windows (Wine), %s to a file, ms" % what, t["wine", "file"],
              "POSIX", t["posix", "file"], "(shown only)",
              # shown only, but wrong output still counts against it
              False if wrong else None)
    # Each flush is a write to Wine's console, which renders it on the
    # terminal: some milliseconds per chunk, against a byte each before.
    table.add("Windows (Wine), %s to a pty, ms" % what, t["wine", "pty"],
              "to a file", t["wine", "file"], "<= 5 x to a file",
              not wrong and t["wine", "pty"] <= 5 * t["wine", "file"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sercon", required=True)
    parser.add_argument("--round-trip",
                        help="bench/pty_round_trip, the bound of a line")
    parser.add_argument("--sercon-exe", help="the Windows build, run under Wine")
    parser.add_argument("--wineprefix", help="a Wine prefix for the bench")
    parser.add_argument("--modem-lines",
                        help="the tests' modem-lines shim, for ser2net")
    parser.add_argument("--quick", action="store_true",
                        help="fewer, shorter runs (about 20 s)")
    parser.add_argument("--runs", type=int)
    parser.add_argument("--megabytes", type=int)
    args = parser.parse_args()
    for peer in ("cat", "socat"):
        if shutil.which(peer) is None:
            sys.exit("pty_bench: %s is needed as a baseline" % peer)

    quick = args.quick
    runs = args.runs or (3 if quick else 7)
    megabytes = args.megabytes or (8 if quick else 32)
    tool = args.sercon

    # Work on the response reader and the POSIX read that this bench times
    # but that main may not have yet: the rows it decides say so instead of
    # failing.
    pending = missing_answer_work(tool)

    table = Table()
    notes = []
    measure_throughput(table, notes, tool, runs, megabytes, pending)
    measure_stray_crs(table, notes, tool, 100, pending)
    measure_response_end(table, tool, 100, 10 if quick else 20,
                         3 if quick else 10, pending)
    measure_per_line(table, tool, 20, 50 if quick else 200,
                     1 if quick else 3, pending)
    measure_end_ok(table, tool, args.round_trip, 200 if quick else 1000,
                   1 if quick else 3, pending)
    measure_network(table, tool, args.modem_lines, args.round_trip,
                    100 if quick else 500, 1 if quick else 5, pending)
    measure_wine(table, notes, tool, args.sercon_exe, args.wineprefix,
                 1 if quick else 3, 200 if quick else 1000)

    trickle_seconds = 3 if quick else 10
    progress("trickle: one byte per 100 ms for %d s" % trickle_seconds)
    sercon_share, cat_share = trickle_pair(tool, trickle_seconds)
    table.add("trickle, %% of a core over %d s" % trickle_seconds,
              sercon_share * 100, "cat", cat_share * 100, "< 1 %",
              sercon_share < 0.01, fmt="%.3f")

    print("sercon %s: medians of %d runs (throughput: of %d, %d MB each)%s" %
          (tool, runs, max(runs, PARITY_RUNS), megabytes,
           ", quick" if quick else ""))
    table.print()
    for note in notes:
        print("  " + note)
    missed = table.missed()
    if missed:
        print("targets missed: " + "; ".join(missed))


if __name__ == "__main__":
    main()
