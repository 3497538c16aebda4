"""A scripted device on the host at the other end of DOSBox's nullmodem.

DOSBox (serial1=nullmodem server:127.0.0.1 port:P) connects to us, so we
listen first.  In nullmodem's normal mode both sides send their modem
lines as FF then a bit field (bit 0 RTS, bit 1 DTR, bit 2 BREAK): what
DOSBox sends is its UART's MCR and BREAK, what we send sets its CTS (our
RTS) and DSR (our DTR).  A data byte FFh travels as FF FF both ways.

The device answers whole lines (ended by CR) from a table; what it sends
goes out at the line's rate (so that a backlog in the socket stays small)
and only while DOSBox's RTS is on.  It logs every byte with its time and
every change of the modem lines.  A BREAK from the DOS side is a mark
(UARTFOS /M, before each program run): it starts a new segment of the log
and puts CTS back on.
"""

import collections
import os
import socket
import threading
import time

from device_lines import LineCutter

ESCAPE = 0xFF
RTS = 0x01
DTR = 0x02
BREAK = 0x04
CTS_DSR_ON = bytes([ESCAPE, RTS | DTR])
CTS_DSR_OFF = bytes([ESCAPE, 0])
PACE_CHUNK = 16
PACE_LEAD_S = 0.004  # how far the device may run ahead of the line


def escaped(data):
    return data.replace(b"\xff", b"\xff\xff")


class NullmodemDecoder:
    """Splits what DOSBox's nullmodem sends into its data and the changes
    of its modem lines, also where a read cuts an escape apart."""

    def __init__(self):
        self.escape = False

    def feed(self, data):
        """("data", bytes) and ("lines", bits) in the order they came."""
        found, plain = [], bytearray()
        for byte in data:
            if self.escape:
                self.escape = False
                if byte == ESCAPE:
                    plain.append(byte)
                else:
                    found.append(("data", bytes(plain)))
                    plain = bytearray()
                    found.append(("lines", byte))
            elif byte == ESCAPE:
                self.escape = True
            else:
                plain.append(byte)
        found.append(("data", bytes(plain)))
        return found


class Segment:
    """What happened on the line between two marks: events in order,
    (time, "data", bytes) received, (time, "lines", bits) of DOSBox's
    lines, (time, "sent", bytes) and (time, "cts", level) of ours."""

    def __init__(self, started):
        self.started = started
        self.events = []

    def received(self):
        return b"".join(v for _, k, v in self.events if k == "data")

    def arrival(self, text):
        """When the first byte of text's first occurrence came."""
        data, at = b"", None
        for when, kind, value in self.events:
            if kind != "data":
                continue
            data += value
            if at is None and data.find(text) >= 0:
                return when
        return at

    def edges(self, bit, level_before=False):
        """(time, level) for every change of one of DOSBox's lines."""
        level, found = level_before, []
        for when, kind, value in self.events:
            if kind == "lines" and bool(value & bit) != level:
                level = bool(value & bit)
                found.append((when, level))
        return found

    def sequence(self, bit=DTR):
        """Data and the edges of one line in order: bytes objects for runs
        of data, (name, level) for edges."""
        out, level = [], False
        for _, kind, value in self.events:
            if kind == "data":
                if out and isinstance(out[-1], bytes):
                    out[-1] += value
                else:
                    out.append(value)
            elif kind == "lines" and bool(value & bit) != level:
                level = bool(value & bit)
                out.append((("DTR" if bit == DTR else "RTS"), level))
        return out


class LineDevice:
    """answers maps a line (without its CR) to steps: bytes to send,
    floats (seconds to wait) and callables (run in the sending thread).
    speeds[n] is the line rate of the n-th program run (after the n-th
    mark), for pacing; the last one holds for later runs."""

    def __init__(self, answers, speeds=(115200,)):
        self.answers = dict(answers)
        self.speeds = list(speeds)
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.connection = None
        self.lock = threading.Condition()
        self.send_lock = threading.Lock()
        self.segments = [Segment(time.time())]  # [0]: before the first mark
        self.lines_in = 0                       # DOSBox's RTS, DTR, BREAK
        self.on_data = None     # a callable for the next data that comes
        self.on_dtr_off = None  # a callable for DOSBox's next DTR drop
        self.line_cutter = LineCutter()
        self.steps = collections.deque()
        self.log_lines = []
        self.closed = False
        self.reader = threading.Thread(target=self.serve, daemon=True)
        self.sender = threading.Thread(target=self.send_steps, daemon=True)
        self.reader.start()
        self.sender.start()

    def dosbox_serial(self):
        """The DOSBox config value for this device."""
        return "nullmodem server:127.0.0.1 port:%d txdelay:0 rxdelay:10000" % self.port

    @property
    def run(self):
        return len(self.segments) - 1

    def speed(self):
        return self.speeds[min(self.run - 1, len(self.speeds) - 1)] if self.run > 0 \
            else self.speeds[0]

    def log(self, text):
        self.log_lines.append("%.3f %s" % (time.time(), text))

    # ---- from DOSBox ----

    def serve(self):
        try:
            self.connection, _ = self.listener.accept()
        except OSError:
            return
        self.log("DOSBox connected")
        self.write(CTS_DSR_ON)
        decoder = NullmodemDecoder()
        while True:
            try:
                data = self.connection.recv(4096)
            except OSError:
                break
            if not data:
                break
            now = time.time()
            for kind, value in decoder.feed(data):
                if kind == "data":
                    self.take_data(value, now)
                else:
                    self.take_lines(value, now)
        self.log("DOSBox gone")

    def take_lines(self, bits, now):
        with self.lock:
            before, self.lines_in = self.lines_in, bits
            if bits & BREAK and not before & BREAK:
                self.segments.append(Segment(now))
                self.line_cutter.drop()
                self.log("mark: run %d" % self.run)
                self.write(CTS_DSR_ON)
            self.segments[-1].events.append((now, "lines", bits))
            self.log("lines RTS=%d DTR=%d BREAK=%d" % (
                bits & RTS, bits & DTR and 1, bits & BREAK and 1))
            dtr_drop, self.on_dtr_off = (self.on_dtr_off, None) \
                if before & DTR and not bits & DTR else (None, self.on_dtr_off)
            self.lock.notify_all()
        if dtr_drop:
            self.queue([dtr_drop])

    def take_data(self, data, now):
        if not data:
            return
        with self.lock:
            self.segments[-1].events.append((now, "data", data))
            self.log("got %r" % data[:80])
            hook, self.on_data = self.on_data, None
            lines = self.line_cutter.cut(data)
        if hook:
            self.queue([hook])
        for line in lines:
            self.queue(self.answers.get(line, []))

    # ---- to DOSBox ----

    def queue(self, steps):
        with self.lock:
            self.steps.extend(steps)
            self.lock.notify_all()

    def send_steps(self):
        while True:
            with self.lock:
                while not self.steps and not self.closed:
                    self.lock.wait()
                if self.closed:
                    return
                step = self.steps.popleft()
            if isinstance(step, float):
                time.sleep(step)
            elif callable(step):
                step(self)
            else:
                self.send_paced(step)

    def send_paced(self, data):
        """At the line's rate, while RTS is on, in small pieces."""
        due = time.time()
        for at in range(0, len(data), PACE_CHUNK):
            piece = data[at:at + PACE_CHUNK]
            with self.lock:
                while not self.lines_in & RTS and not self.closed:
                    self.lock.wait(0.5)
                    due = time.time()
                if self.closed:
                    return
            self.sent(piece)
            due = max(due, time.time() - PACE_LEAD_S) + len(piece) * 10.0 / self.speed()
            ahead = due - time.time() - PACE_LEAD_S
            if ahead > 0:
                time.sleep(ahead)

    def send_raw(self, data):
        """At once, whatever RTS says."""
        self.sent(data)

    def sent(self, data):
        with self.lock:
            self.segments[-1].events.append((time.time(), "sent", data))
        self.write(escaped(data))

    def write(self, raw):
        """One message or escaped piece, whole: two threads send."""
        with self.send_lock:
            self.connection.sendall(raw)

    def set_cts(self, on):
        """Our RTS and DTR, which DOSBox's UART sees as CTS and DSR."""
        with self.lock:
            self.segments[-1].events.append((time.time(), "cts", on))
            self.log("CTS %s" % ("on" if on else "off"))
        self.write(CTS_DSR_ON if on else CTS_DSR_OFF)

    def close(self):
        with self.lock:
            self.closed = True
            self.lock.notify_all()
        for s in (self.connection, self.listener):
            if s is not None:
                try:
                    s.close()
                except OSError:
                    pass

    def report(self):
        return "\n".join(self.log_lines[-int(os.environ.get("DEVICE_LOG_LINES", "150")):])
