"""A scripted device on a pseudo-terminal, and a way to run sercon on it.

The device holds the master side of a fresh pty; sercon opens the tty side
by its path ("device:") or inherits it ("handle:").  A thread serves the
master: it records every byte with the time it came, splits what comes into
lines at CR, notes the tty side's settings as each line comes, and plays the
answer the test gave for each line.
"""

import fcntl
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty
import unittest

from device_lines import LineCutter

# Linux ioctls on /dev/ptmx (the os module has no posix_openpt before 3.13).
_TIOCSPTLCK = 0x40045431
_TIOCGPTN = 0x80045430

HANG_UP = object()  # as a step of an answer: the device closes its side

# The program's version, which ctest hands over from CMakeLists.txt.
VERSION = os.environ.get("SERCON_VERSION", "").encode()


def open_pty():
    """A new pty: (master descriptor, path of the tty side)."""
    master = os.open("/dev/ptmx", os.O_RDWR | os.O_NOCTTY)
    fcntl.ioctl(master, _TIOCSPTLCK, struct.pack("i", 0))
    number = struct.unpack("I", fcntl.ioctl(master, _TIOCGPTN, b"\0" * 4))[0]
    return master, "/dev/pts/%d" % number


class Device:
    """Serves a pty's master side until stop(), a hang-up step, or the tty
    side closing after it was opened.

    `answer(line)` gets each line without its CR and returns the steps of
    the answer: bytes are written, a number is a pause in seconds, HANG_UP
    closes the master.  The default answer is silence.

    For `hold_reading` seconds the device reads nothing, so that the pty
    fills up and the program's writes block.  A device with a `read_gap`
    reads at most `read_size` bytes at a time and waits that many seconds
    after each read, like a slow line.  `raw` puts the tty side in raw
    mode from the start, for a program that may set only part of the line.
    """

    def __init__(self, answer=None, hold_reading=0.0, raw=False,
                 read_size=4096, read_gap=0.0):
        self.answer = answer or (lambda line: [])
        self.hold_reading = hold_reading
        self.read_size = read_size
        self.read_gap = read_gap
        self.master, self.path = open_pty()
        if raw:
            tty.setraw(self.master)
        self.arrivals = []  # (time.monotonic(), bytes) per read
        self.lines = []
        self.settings = []  # the tty side's termios as each line came
        self._line_cutter = LineCutter()
        self._stopping = threading.Event()
        self._serving = False  # past hold_reading, reading the line
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    @property
    def received(self):
        with self._lock:
            return b"".join(data for _, data in self.arrivals)

    def first_arrival(self, byte):
        """When a byte was first seen, or None."""
        with self._lock:
            for when, data in self.arrivals:
                if byte in data:
                    return when
        return None

    def open_tty(self, flags=os.O_RDWR | os.O_NOCTTY):
        """A descriptor of the tty side, to be inherited."""
        return os.open(self.path, flags)

    def wait_queued(self, count, seconds=30):
        """Waits until `count` bytes that the device wrote wait on the tty
        side, ready for the program: the kernel hands what the master
        writes over to the tty side a little later, on a worker of its own.
        (Root may open a tty that a program made exclusive.)"""
        fd = self.open_tty(os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            end = time.monotonic() + seconds
            while True:
                waiting = struct.unpack("i", fcntl.ioctl(
                    fd, termios.FIONREAD, b"\0" * 4))[0]
                if waiting >= count:
                    return
                if time.monotonic() > end:
                    raise AssertionError("%d of %d bytes reached the tty side"
                                         % (waiting, count))
                time.sleep(0.01)
        finally:
            os.close(fd)

    # Termios calls on the master reach the tty side, open or not.
    def settings_now(self):
        """The tty side's termios, as termios.tcgetattr gives them."""
        return termios.tcgetattr(self.master)

    def set_settings(self, settings):
        termios.tcsetattr(self.master, termios.TCSANOW, settings)

    def stop(self):
        self._stopping.set()
        self._thread.join(timeout=30)
        self._read_what_is_left()
        self._close_master()

    def _read_what_is_left(self):
        """What the program wrote before the stop still counts as received,
        though nothing answers it any more: a test that stops the device as
        soon as the program has ended must not lose the last bytes."""
        if not self._serving:
            return
        while self.master is not None and select.select([self.master], [], [], 0)[0]:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            with self._lock:
                self.arrivals.append((time.monotonic(), data))

    def _close_master(self):
        with self._lock:
            if self.master is not None:
                os.close(self.master)
                self.master = None

    def _serve(self):
        if self._stopping.wait(self.hold_reading):
            return
        self._serving = True
        poller = select.poll()
        poller.register(self.master, select.POLLIN)
        while not self._stopping.is_set() and self.master is not None:
            if not poller.poll(50):
                continue
            try:
                data = os.read(self.master, self.read_size)
            except OSError:
                data = b""
            if not data:  # EIO: the tty side was opened and closed again
                return
            with self._lock:
                self.arrivals.append((time.monotonic(), data))
            self._take(data)
            if self.read_gap:
                time.sleep(self.read_gap)

    def _take(self, data):
        for line in self._line_cutter.cut(data):
            self.lines.append(line)
            self.settings.append(self.settings_now())
            for step in self.answer(line):
                if not self._play(step):
                    return

    def _play(self, step):
        if step is HANG_UP:
            self._close_master()
            return False
        if isinstance(step, (int, float)):
            time.sleep(step)
            return True
        view = memoryview(step)
        while view:
            try:
                view = view[os.write(self.master, view):]
            except OSError:
                return False
        return True


class Collected:
    """Every byte that a descriptor carries (a pipe, a pty's master, a
    user's screen), gathered as it comes by a thread of its own."""

    def __init__(self, fd):
        self.fd = fd
        self._data = b""
        self._changed = threading.Condition()
        self._thread = threading.Thread(target=self._collect, daemon=True)
        self._thread.start()

    def _collect(self):
        while True:
            try:
                data = os.read(self.fd, 4096)
            except OSError:  # a pty's master once its other side is gone
                data = b""
            with self._changed:
                if data:
                    self._data += data
                self._changed.notify_all()
                if not data:
                    break
        self.ended()

    def ended(self):
        """Called once the descriptor has no more."""

    @property
    def data(self):
        with self._changed:
            return self._data

    def wait_until(self, condition, seconds=None):
        """True once `condition(data)` holds, False after `seconds`
        (WAIT unless given)."""
        seconds = WAIT if seconds is None else seconds
        with self._changed:
            return self._changed.wait_for(lambda: condition(self._data),
                                          seconds)

    def wait_for_end(self):
        self._thread.join(WAIT)


class KeptOpen:
    """The tty side held open, so that the device goes on serving after a
    program closes it."""

    def __init__(self, device):
        self.fd = device.open_tty(os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        os.close(self.fd)


class ShellPty:
    """A real shell on the far side of a pty pair that socat makes; sercon
    opens the tty side by `path`.  `prompt` is the shell's PS1."""

    def __init__(self, prompt):
        self.folder = tempfile.mkdtemp(prefix="sercon-e2e-")
        self.path = os.path.join(self.folder, "tty")
        self.socat = subprocess.Popen(
            ["socat", "PTY,link=%s,raw,echo=0,wait-slave" % self.path,
             "EXEC:sh,pty,stderr,setsid,ctty,sane"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            env=dict(os.environ, PS1=prompt, ENV=""))
        deadline = time.monotonic() + 10
        while not os.path.exists(self.path):
            if time.monotonic() > deadline or self.socat.poll() is not None:
                self.stop()
                raise AssertionError("socat made no pty")
            time.sleep(0.05)

    def stop(self):
        self.socat.terminate()
        try:
            self.socat.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.socat.kill()
            self.socat.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


def answers(table):
    """An answer from a table of lines to their steps; other lines get
    silence."""
    return lambda line: list(table.get(line, []))


def modem(extra=None):
    """An answer that echoes each line like a modem and says OK to lines
    starting with AT, ERROR to others; `extra` maps lines to own steps."""
    extra = extra or {}

    def answer(line):
        if line in extra:
            return extra[line]
        if not line:
            return []
        result = b"OK" if line.upper().startswith(b"AT") else b"ERROR"
        return [line + b"\r\r\n" + result + b"\r\n"]

    return answer


class Run:
    """The outcome of one run of sercon."""

    def __init__(self, status, stdout, stderr, seconds):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.seconds = seconds


def run_sercon(args, stdin=b"", timeout=60, pass_fds=(), prefix=(),
               env=None, fds=None):
    """Runs the binary under test with `args`, feeding `stdin`; `prefix`
    goes before it (as_nobody's command, for one).  `fds` maps descriptor
    numbers of the program to descriptors of ours that it inherits there."""
    fds = fds or {}

    def place_fds():
        for number, fd in fds.items():
            os.dup2(fd, number, inheritable=True)

    start = time.monotonic()
    done = subprocess.run(
        list(prefix) + [SERCON] + list(args),
        input=stdin,
        capture_output=True,
        timeout=timeout,
        pass_fds=tuple(pass_fds) + tuple(fds),
        env=env,
        preexec_fn=place_fds if fds else None,
    )
    return Run(done.returncode, done.stdout, done.stderr,
               time.monotonic() - start)


WAIT = 30  # seconds for anything a loaded machine should do at once


def watch_output(stream, first, last, seconds=30):
    """Reads the pipe `stream` until `last` has come (or it ends, or
    `seconds` pass); returns what came and when `first` and then `last`
    were first seen (None for `first` if it never was)."""
    seen, first_seen = b"", None
    deadline = time.monotonic() + seconds
    while last not in seen and time.monotonic() < deadline:
        ready, _, _ = select.select([stream], [], [], 1)
        if ready:
            data = os.read(stream.fileno(), 4096)
            if not data:
                break
            seen += data
            if first_seen is None and first in seen:
                first_seen = time.monotonic()
    return seen, first_seen, time.monotonic()


def wait_for(condition, seconds=WAIT, what="the condition"):
    """Polls `condition` until it holds; fails after `seconds`."""
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            raise AssertionError("waited %s s in vain for %s" % (seconds, what))
        time.sleep(0.01)


def bytes_read(pid):
    """How many bytes process `pid` has taken through read calls so far."""
    with open("/proc/%d/io" % pid) as io:
        for line in io:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    raise AssertionError("no rchar in /proc/%d/io" % pid)


def _kernel_wait(pid):
    """The kernel function that `pid` sleeps in ("" when it runs, None when
    the kernel does not say), and whether it sleeps at all."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            state = stat.read().rsplit(")", 1)[1].split()[0]
        with open("/proc/%d/wchan" % pid) as wchan:
            where = wchan.read().strip()
    except OSError:
        return None, False
    if where in ("", "0"):
        where = None
    return where, state in ("S", "D")


def wait_until_blocked_in(process, where, seconds=WAIT):
    """Waits until `process` sleeps in a kernel function whose name holds
    `where` ("poll", "pipe_read", "pipe_write"): the state a test must
    reach before it acts.  Where the kernel names no function, a sleeping
    process and a second more stand in for it."""
    end = time.monotonic() + seconds
    while True:
        if process.poll() is not None:
            raise AssertionError("the program ended (%s) before it waited in %s"
                                 % (process.returncode, where))
        found, sleeping = _kernel_wait(process.pid)
        if sleeping and found is None:
            time.sleep(1.0)
            return
        if sleeping and where in found:
            return
        if time.monotonic() > end:
            raise AssertionError("waited %s s in vain for the program to "
                                 "wait in %s (it is in %r)"
                                 % (seconds, where, found))
        time.sleep(0.01)


def as_nobody(tty_path):
    """The command prefix that runs a program as an unprivileged user, with
    the tty made open to it; None when the tests do not run as root."""
    if os.geteuid() != 0:
        return None
    os.chmod(tty_path, 0o666)
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


SERCON = None

# Set where the program under test is run by QEMU's user mode (the test
# tree of a foreign architecture): a preload is handed to the program
# through QEMU, since the wrapper that starts QEMU is a host program.
EMULATED = bool(os.environ.get("SERCON_TEST_EMULATED"))


# What needs the calls that QEMU's user mode does not have: rates as
# numbers (TCGETS2, TCSETS2), and asking whether a port was made exclusive
# (TIOCGEXCL).  tests/e2e/posix/test_without_termios2.py runs without them.
needs_termios2 = unittest.skipIf(
    EMULATED, "QEMU's user mode has no TCGETS2, TCSETS2 or TIOCGEXCL")


def preloaded(shim, **variables):
    """The environment that runs sercon with the library `shim` preloaded
    and `variables` set; a sanitizer build's runtime lets it come first."""
    env = dict(os.environ, ASAN_OPTIONS="verify_asan_link_order=0",
               **variables)
    if EMULATED:
        env["QEMU_SET_ENV"] = "LD_PRELOAD=" + shim
    else:
        env["LD_PRELOAD"] = shim
    return env


def default_signals():
    """Signals that reach sercon end it, as from a shell at a terminal.  A
    signal that was ignored when a program started stays ignored (so that
    nohup works), and a background job of a script, or nohup, starts these
    scripts with SIGINT, SIGQUIT or SIGHUP ignored: sercon would inherit
    that and outlive every signal a test sends."""
    for number in (signal.SIGHUP, signal.SIGQUIT, signal.SIGTERM):
        if signal.getsignal(number) == signal.SIG_IGN:
            signal.signal(number, signal.SIG_DFL)
    if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)


def main():
    """Entry for a test script: `script.py <path of sercon> [unittest args]`."""
    global SERCON
    if len(sys.argv) < 2:
        sys.exit("usage: %s <path of sercon> [unittest arguments]" % sys.argv[0])
    SERCON = os.path.abspath(sys.argv[1])
    if not VERSION:
        sys.exit("SERCON_VERSION is not set (ctest sets it from CMakeLists.txt)")
    default_signals()
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
