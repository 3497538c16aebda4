"""The real-UART rig: sercon in a QEMU guest on the Linux 8250 driver.

One boot runs a list of cases.  The guest's /dev/ttyS1 (sercon's com:2) is
an emulated 16550 whose other side is a scripted device here on the host,
on a unix socket or, where the device must drive CTS, DSR or CD, on a
pseudo-terminal behind QEMU's serial backend with ttyshim.so answering the
modem-line ioctls.  The console (ttyS0) is a second socket: the guest
prints each case's results there, and waits on it for the host's "go"
before each case, so that the device can be set up for that case first.
QEMU's register trace shows what the guest's driver did to COM2: the
guest writes the case's number into COM2's scratch register at the start
and end of each case, which cuts the trace into one window per case.
"""

import os
import pty
import re
import select
import shlex
import socket
import stat
import subprocess
import tempfile
import threading
import time
import tty

MCR_DTR = 0x01
MCR_RTS = 0x02
LCR_BREAK = 0x40
TIOCM_CAR = 0x040
TIOCM_CTS = 0x020
TIOCM_DSR = 0x100
START_MARK = 0x7E
BOOT_TIMEOUT_S = 300


def clock():
    """Wall time, as QEMU stamps its trace lines."""
    return time.time()


class Device:
    """A scripted device: answers whole lines (ended by CR) from a table.

    answers maps a line (without its CR) to a list of steps: bytes to
    send, floats (seconds to wait) and callables (run there, e.g. to drive
    a modem line through device.line); received keeps every byte with the
    time it arrived.  The log says what happened, for failure messages.
    """

    def __init__(self, answers=None):
        self.answers = dict(answers or {})
        self.chunks = []  # (time, bytes)
        self.lines = []
        self.log_lines = []
        self.pending = b""
        self.lock = threading.Lock()
        self.send = None  # set by the line that carries the device
        self.line = None

    @property
    def received(self):
        with self.lock:
            return b"".join(data for _, data in self.chunks)

    def received_between(self, start, end):
        with self.lock:
            return b"".join(d for t, d in self.chunks if start <= t < end)

    def arrival(self, data):
        """When the first byte of the first `data` received arrived."""
        with self.lock:
            chunks = list(self.chunks)
        at = b"".join(d for _, d in chunks).find(data)
        if at < 0:
            return None
        for when, chunk in chunks:
            if at < len(chunk):
                return when
            at -= len(chunk)
        return None

    def log(self, text):
        with self.lock:
            self.log_lines.append("%.3f %s" % (clock(), text))

    def take(self, data):
        with self.lock:
            self.chunks.append((clock(), data))
            self.log_lines.append("%.3f got %r" % (clock(), data))
            self.pending += data
            lines = []
            while b"\r" in self.pending:
                line, self.pending = self.pending.split(b"\r", 1)
                lines.append(line)
            self.lines.extend(lines)
        for line in lines:
            self.answer(line)

    def answer(self, line):
        for step in self.answers.get(line, []):
            if isinstance(step, float):
                time.sleep(step)
            elif callable(step):
                step()
            else:
                self.log("sends %r" % step)
                self.send(step)

    def report(self):
        with self.lock:
            return "\n".join(self.log_lines[-200:])


def listen_for_qemu(path):
    """A unix socket that QEMU connects to as a chardev client."""
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(1)
    return listener


def pieces_received(connection):
    """What arrives on `connection`, piece by piece, until it ends."""
    while True:
        try:
            data = connection.recv(4096)
        except OSError:
            return
        if not data:
            return
        yield data


def socket_serial_args(name, path):
    """QEMU's arguments for a serial port on the socket at `path`."""
    return ["-chardev", "socket,id=%s,path=%s" % (name, path),
            "-serial", "chardev:" + name]


class SocketLine:
    """COM2 on a unix socket: QEMU connects to us, so we listen first."""

    def __init__(self, directory, device):
        self.path = os.path.join(directory, "line.sock")
        self.device = device
        self.listener = listen_for_qemu(self.path)
        self.connection = None
        self.closed = threading.Event()
        device.send = self.send
        device.line = self
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def qemu_args(self):
        return socket_serial_args("line", self.path)

    def environment(self):
        return {}

    def serve(self):
        self.connection, _ = self.listener.accept()
        self.device.log("QEMU connected")
        for data in pieces_received(self.connection):
            self.device.take(data)
            if self.closed.is_set():
                break

    def send(self, data):
        if not self.closed.is_set():
            self.connection.sendall(data)

    def hang_up(self):
        """The device goes away: the socket is shut and closed."""
        self.device.log("socket closed by the device")
        self.closed.set()
        self.connection.shutdown(socket.SHUT_RDWR)
        self.connection.close()

    def close(self):
        if not self.closed.is_set() and self.connection is not None:
            self.closed.set()
            self.connection.close()
        self.listener.close()


class PtyLine:
    """COM2 on a pseudo-terminal, with the device driving CTS, DSR and CD."""

    def __init__(self, directory, device, shim):
        self.device = device
        self.shim = shim
        self.master, slave = pty.openpty()
        tty.setraw(slave)
        self.slave_path = os.ttyname(slave)
        self.slave = slave  # held open, so the pty stays while QEMU starts
        self.lines_path = os.path.join(directory, "modem-lines")
        self.lines_fd = os.open(self.lines_path, os.O_RDWR | os.O_CREAT, 0o644)
        self.lines = {"cts": True, "dsr": True, "cd": True}
        self.set_lines()
        device.send = self.send
        device.line = self
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def qemu_args(self):
        return ["-chardev", "serial,id=line,path=" + self.slave_path,
                "-serial", "chardev:line"]

    def environment(self):
        return {"LD_PRELOAD": self.shim, "UART_SHIM_TTY": self.slave_path,
                "UART_SHIM_LINES": self.lines_path}

    def set_lines(self, **levels):
        """Drives cts, dsr and cd (True or False); the rest stay."""
        self.lines.update(levels)
        bits = (TIOCM_CTS if self.lines["cts"] else 0) \
            | (TIOCM_DSR if self.lines["dsr"] else 0) \
            | (TIOCM_CAR if self.lines["cd"] else 0)
        # One short write in place: the shim's pread sees old or new.
        os.pwrite(self.lines_fd, b"%-15d\n" % bits, 0)
        self.device.log("lines " + " ".join(
            "%s=%d" % (k.upper(), v) for k, v in sorted(self.lines.items())))

    def serve(self):
        while True:
            try:
                ready, _, _ = select.select([self.master], [], [], 0.5)
                if not ready:
                    continue
                data = os.read(self.master, 4096)
            except OSError:
                break
            if not data:
                break
            self.device.take(data)

    def send(self, data):
        os.write(self.master, data)

    def close(self):
        for fd in (self.master, self.slave, self.lines_fd):
            try:
                os.close(fd)
            except OSError:
                pass


class Console:
    """The guest's console: everything it prints, and a way to answer."""

    def __init__(self, directory):
        self.path = os.path.join(directory, "console.sock")
        self.listener = listen_for_qemu(self.path)
        self.connection = None
        self.text = ""
        self.changed = threading.Condition()
        self.on_line = None
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def qemu_args(self):
        return socket_serial_args("console", self.path)

    def serve(self):
        self.connection, _ = self.listener.accept()
        pending = ""
        for data in pieces_received(self.connection):
            text = data.decode("latin-1").replace("\r", "")
            with self.changed:
                self.text += text
                self.changed.notify_all()
            pending += text
            while "\n" in pending:
                line, pending = pending.split("\n", 1)
                if self.on_line:
                    self.on_line(line)

    def send(self, text):
        self.connection.sendall(text.encode())

    def close(self):
        if self.connection is not None:
            self.connection.close()
        self.listener.close()


class Case:
    """One case of a boot: a shell body run in the guest between marks.

    The body sees the case's input in /tmp/in and runs sercon with
    `run_sercon ARGS...` (or anything else); what it leaves in /tmp/out,
    /tmp/err, /tmp/ms, /tmp/extra and $rc comes back in the result.
    before runs first, outside the trace window; host_ready(boot) runs on
    the host once the guest is at the case, before it starts.
    """

    def __init__(self, name, body, data=b"", before="", host_ready=None):
        self.name = name
        self.body = body
        self.data = data
        self.before = before
        self.host_ready = host_ready


def sercon_case(name, args, data=b"", **options):
    return Case(name, "run_sercon " + " ".join(shlex.quote(a) for a in args),
                data, **options)


class Result:
    def __init__(self, name):
        self.name = name
        self.status = None
        self.ms = None
        self.stdout = b""
        self.stderr = b""
        self.extra = b""
        self.window = None
        self.ready_at = None


PROLOGUE = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t devtmpfs dev /dev
mount -t proc proc /proc
mount -t sysfs sysfs /sys
echo "@@boot"
hex() { xxd -p "$1" 2>/dev/null | tr -d '\n'; echo; }
run_sercon() { timeout -s KILL 90 uartctl timed /tmp/ms sercon "$@" </tmp/in >/tmp/out 2>/tmp/err; rc=$?; }
# Every case starts with COM2 closed: wait out any process of the case
# before that still holds it (for at most 10 s).
port_free() {
  n=0
  while ls -l /proc/[0-9]*/fd 2>/dev/null | grep -q ttyS1 && [ $n -lt 200 ]; do
    usleep 50000; n=$((n+1))
  done
}
# Waits until file $2 holds text $1 (for at most 30 s).
wait_for() {
  n=0
  until grep -q "$1" "$2" 2>/dev/null || [ $n -gt 600 ]; do
    usleep 50000; n=$((n+1))
  done
}
report() {
  echo "@@result $1 rc=$rc ms=$(cat /tmp/ms 2>/dev/null)"
  echo "@@out $(hex /tmp/out)"
  echo "@@err $(hex /tmp/err)"
  echo "@@extra $(hex /tmp/extra)"
  echo "@@done $1"
}
uartctl mark %d
""" % START_MARK

CASE = r"""
rm -f /tmp/out /tmp/err /tmp/ms /tmp/extra
echo '%(data)s' | xxd -r -p > /tmp/in
%(before)s
port_free
echo "@@ready %(name)s"
read -r go
uartctl mark %(mark)d
rc=0
%(body)s
uartctl mark %(end)d
report %(name)s
"""

EPILOGUE = r"""
echo "@@all done"
uartctl exit 0
"""


def guest_script(cases):
    parts = [PROLOGUE]
    for number, case in enumerate(cases, 1):
        parts.append(CASE % {"name": case.name, "data": case.data.hex(),
                             "before": case.before or ":", "body": case.body,
                             "mark": number, "end": number | 0x80})
    parts.append(EPILOGUE)
    return "".join(parts)


def newc(entries):
    """A cpio archive in the kernel's initramfs format."""
    out = bytearray()
    for number, (name, mode, data) in enumerate(entries + [("TRAILER!!!", 0, b"")], 1):
        name_bytes = name.encode() + b"\0"
        fields = [number, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0,
                  len(name_bytes), 0]
        out += b"070701" + b"".join(b"%08X" % f for f in fields) + name_bytes
        out += b"\0" * (-len(out) % 4) + data
        out += b"\0" * (-len(out) % 4)
    return bytes(out)


def busybox_initramfs(path, busybox, init):
    """A guest of busybox alone, whose /init is the shell script `init`."""
    directory = stat.S_IFDIR | 0o755
    program = stat.S_IFREG | 0o755
    entries = [(d, directory, b"") for d in ("bin", "dev", "proc", "sys")]
    entries.append(("tmp", directory | stat.S_ISVTX | 0o777, b""))
    with open(busybox, "rb") as f:
        entries.append(("bin/busybox", program, f.read()))
    entries.append(("init", program, init.encode()))
    with open(path, "wb") as f:
        f.write(newc(entries))


def module_files(parts, modules):
    """The guest's /lib/usb with the kernel modules named, from the
    directory parts["modules"] (fetch_kernel.sh fills it)."""
    directory = stat.S_IFDIR | 0o755
    files = [("lib", directory, b""), ("lib/usb", directory, b"")]
    for name in modules:
        with open(os.path.join(parts["modules"], name + ".ko"), "rb") as f:
            files.append(("lib/usb/%s.ko" % name, stat.S_IFREG | 0o644, f.read()))
    return files


def initramfs(path, parts, script, extra=()):
    """extra: more (name, mode, data) entries, after the programs."""
    directory = stat.S_IFDIR | 0o755
    program = stat.S_IFREG | 0o755
    entries = [(d, directory, b"") for d in ("bin", "dev", "proc", "sys")]
    entries.append(("tmp", directory | stat.S_ISVTX | 0o777, b""))
    for name in ("busybox", "sercon", "uartctl"):
        with open(parts[name], "rb") as f:
            entries.append(("bin/" + name, program, f.read()))
    entries.extend(extra)
    entries.append(("init", program, script.encode()))
    with open(path, "wb") as f:
        f.write(newc(entries))


TRACE_LINE = re.compile(r"^\d+@(\d+\.\d+):(serial_\w+) (.*)$")
WRITE = re.compile(r"write addr 0x([0-9a-f]+) val 0x([0-9a-f]+)")
PARAMS = re.compile(r"baudrate=(\d+) parity='(.)' data=(\d) stop=(\d)")


class Window:
    """What the guest's driver did to COM2 during one case, in order.

    events: (time, kind, value) with kind "tx" (a byte written to the
    transmit register), "mcr" (the modem control register's new value),
    "lcr" (the line control register's) or "speed" (the rate QEMU was
    told, with its data format; mark and space parity show only in the
    line control register).
    """

    def __init__(self, mcr_before, lcr_before=0):
        self.events = []
        self.mcr_before = mcr_before
        self.start = self.end = None  # the times of the case's two marks
        self.lcr_before = lcr_before

    def mcr_values(self):
        return [(t, v) for t, k, v in self.events if k == "mcr"]

    def edges(self, bit):
        """(time, level) for every change of a modem-control bit."""
        level = bool(self.mcr_before & bit)
        found = []
        for when, value in self.mcr_values():
            if bool(value & bit) != level:
                level = bool(value & bit)
                found.append((when, level))
        return found

    def break_edges(self):
        """(time, level) for every change of the line control register's
        break bit: the line held at space while it is set."""
        level = bool(self.lcr_before & LCR_BREAK)
        found = []
        for when, kind, value in self.events:
            if kind == "lcr" and bool(value & LCR_BREAK) != level:
                level = not level
                found.append((when, level))
        return found

    def final_mcr(self):
        values = self.mcr_values()
        return values[-1][1] if values else self.mcr_before

    def transmitted(self):
        return bytes(v for _, k, v in self.events if k == "tx")

    def mcr_at_last_byte(self):
        """The modem control register as the last byte went out."""
        state, found = self.mcr_before, None
        for _, kind, value in self.events:
            if kind == "mcr":
                state = value
            elif kind == "tx":
                found = state
        return found

    def lcr_at_first_byte(self):
        """The line control register as the first byte went out."""
        lcr = None
        for _, kind, value in self.events:
            if kind == "lcr":
                lcr = value
            elif kind == "tx":
                return lcr
        return lcr

    def speed_at_first_byte(self):
        speed = None
        for _, kind, value in self.events:
            if kind == "speed":
                speed = value
            elif kind == "tx":
                return speed
        return speed

    def sequence(self, bits=MCR_DTR | MCR_RTS):
        """The bytes sent and the line changes, as a list in order:
        bytes objects for runs of transmitted bytes, ("DTR", level),
        ("RTS", level) and ("BREAK", level) for edges."""
        out = []
        state = self.mcr_before
        line = self.lcr_before
        for _, kind, value in self.events:
            if kind == "tx":
                if out and isinstance(out[-1], bytes):
                    out[-1] += bytes([value])
                else:
                    out.append(bytes([value]))
            elif kind == "mcr":
                for bit, name in ((MCR_DTR, "DTR"), (MCR_RTS, "RTS")):
                    if bits & bit and (value ^ state) & bit:
                        out.append((name, bool(value & bit)))
                state = value
            elif kind == "lcr":
                if (value ^ line) & LCR_BREAK:
                    out.append(("BREAK", bool(value & LCR_BREAK)))
                line = value
        return out

    def describe(self):
        return "\n".join("%.3f %s %r" % e for e in self.events[:400])


def parse_trace(text):
    """Cuts the register trace into windows by the guest's marks.

    Before the guest's first mark the kernel probes every port and opens
    the console, so that part is skipped; after it, the console's register
    writes between marks are only transmit and interrupt-enable writes (the
    guest keeps the console quiet inside a window), so a window's modem
    control, line control and divisor writes are COM2's.
    """
    windows = {}
    current = None
    number = None
    mcr = 0
    lcr = 0
    started = False
    for line in text.splitlines():
        match = TRACE_LINE.match(line)
        if not match:
            continue
        when, event, rest = float(match.group(1)), match.group(2), match.group(3)
        if event == "serial_update_parameters":
            params = PARAMS.search(rest)
            if current is not None and params:
                current.events.append((when, "speed", (int(params.group(1)),) +
                                       params.group(2, 3, 4)))
            continue
        write = WRITE.search(rest)
        if event != "serial_write" or not write:
            continue
        addr, value = int(write.group(1), 16), int(write.group(2), 16)
        if addr == 7:
            if value == START_MARK:
                started = True
                mcr = 0
            elif started and value & 0x80 and current is not None:
                current.end = when
                windows[number] = current
                current = None
            elif started:
                number = value
                current = Window(mcr, lcr)
                current.start = when
            continue
        if not started:
            continue
        if addr == 3:
            lcr = value
            if current is not None:
                current.events.append((when, "lcr", value))
        elif addr == 4:
            mcr = value
            if current is not None:
                current.events.append((when, "mcr", value))
        elif addr == 0 and not lcr & 0x80 and current is not None:
            current.events.append((when, "tx", value))
    return windows


def readable(console):
    """The console with each case's hex-coded output shown as text."""
    lines = []
    for line in console.split("\n"):
        key, _, value = line.partition(" ")
        if key in ("@@out", "@@err", "@@extra"):
            try:
                line = "%s %r" % (key, bytes.fromhex(value.strip()))
            except ValueError:
                pass
        lines.append(line)
    return "\n".join(lines)


class Boot:
    """One guest boot running a list of cases against one device."""

    def __init__(self, parts, cases, device, line="socket"):
        self.parts = parts
        self.cases = cases
        self.device = device
        self.line_kind = line
        self.results = {}
        self.console_text = ""
        self.trace_text = ""
        self.boot_seconds = None
        self.run_seconds = None
        self.exit_status = None
        self.line = None
        self.console = None
        self.current = None  # the result whose fields the console gives
        self.started = None

    def run(self):
        with tempfile.TemporaryDirectory(prefix="sercon-uart-") as directory:
            self.run_in(directory)
        return self

    def run_in(self, directory):
        image = os.path.join(directory, "initramfs.cpio")
        initramfs(image, self.parts, guest_script(self.cases),
                  self.guest_files())
        self.console = Console(directory)
        self.console.on_line = self.take_console_line
        if self.line_kind == "pty":
            self.line = PtyLine(directory, self.device, self.parts["shim"])
        else:
            self.line = SocketLine(directory, self.device)
        trace = os.path.join(directory, "trace.log")
        self.started = clock()
        output = self.run_qemu(self.qemu_command(image, trace))
        self.run_seconds = clock() - self.started
        self.console.thread.join(5)  # QEMU gone, the socket ends: the last lines
        self.console_text = self.console.text + output.decode("latin-1")
        self.console.close()
        self.line.close()
        if os.path.exists(trace):
            with open(trace, encoding="latin-1") as f:
                self.trace_text = f.read()
        windows = parse_trace(self.trace_text)
        for number, case in enumerate(self.cases, 1):
            self.result_for(case.name).window = windows.get(number)

    def guest_files(self):
        """Files the guest needs beyond the programs: (name, mode, data)."""
        return []

    def qemu_command(self, image, trace):
        return [self.parts["qemu"], "-nodefaults", "-no-user-config",
                "-accel", "tcg", "-m", "192", "-display", "none",
                "-no-reboot", "-kernel", self.parts["kernel"], "-initrd", image,
                "-append", "console=ttyS0,115200 quiet loglevel=1 panic=-1",
                *self.console.qemu_args(), *self.line.qemu_args(),
                "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
                "-trace", "enable=serial_write",
                "-trace", "enable=serial_update_parameters",
                "-D", trace, "-msg", "timestamp=on"]

    def run_qemu(self, command):
        """Runs the guest to its end; returns what QEMU itself printed."""
        env = dict(os.environ)
        env.update(self.line.environment())
        qemu = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            output, _ = qemu.communicate(timeout=BOOT_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            qemu.kill()
            output, _ = qemu.communicate()
            output += b"\n(the guest was stopped after %d s)" % BOOT_TIMEOUT_S
        self.exit_status = qemu.returncode
        return output

    def result_for(self, name):
        return self.results.setdefault(name, Result(name))

    def take_console_line(self, text):
        key, _, rest = text.partition(" ")
        if key == "@@boot" and self.boot_seconds is None:
            self.boot_seconds = clock() - self.started
        elif key == "@@ready":
            self.start_case(rest)
        elif key == "@@result":
            name, status, ms = rest.split()
            self.current = self.result_for(name)
            self.current.status = int(status[len("rc="):])
            ms = ms[len("ms="):]
            self.current.ms = int(ms) if ms.isdigit() else None
        elif key in self.FIELDS and self.current is not None:
            setattr(self.current, self.FIELDS[key], bytes.fromhex(rest.strip()))

    FIELDS = {"@@out": "stdout", "@@err": "stderr", "@@extra": "extra"}

    def start_case(self, name):
        """The guest waits at the case: set the device up, then say go."""
        self.result_for(name).ready_at = clock()
        self.device.log("guest at case " + name)
        case = next((c for c in self.cases if c.name == name), None)
        try:
            if case and case.host_ready:
                case.host_ready(self)
        except Exception as error:  # the guest must not wait for ever
            self.device.log("setting up %s failed: %r" % (name, error))
        self.console.send("go\n")

    def received_during(self, name):
        """What the device received from the host's go for the case until
        the guest was at the next one."""
        starts = [self.results[c.name].ready_at for c in self.cases
                  if c.name in self.results]
        start = self.results[name].ready_at
        later = [t for t in starts if t is not None and t > start]
        return self.device.received_between(start, min(later) if later else 1e12)

    def finished(self):
        """isa-debug-exit with 0 gives status 1: the script's last line ran."""
        return self.exit_status == 1 and "@@all done" in self.console_text

    def explain(self, name=None):
        parts = ["guest exit status %s, boot %.1f s, run %.1f s" % (
            self.exit_status, self.boot_seconds or -1, self.run_seconds or -1)]
        parts.append("--- guest console ---\n" + readable(self.console_text)[-8000:])
        parts.append("--- host device log ---\n" + self.device.report())
        result = self.results.get(name) if name else None
        if result is not None and result.window is not None:
            parts.append("--- COM2 registers during %s ---\n%s" % (
                name, result.window.describe()))
        return "\n".join(parts)
