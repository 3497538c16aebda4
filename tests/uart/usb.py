"""The USB serial part of the real-UART rig: QEMU's emulated FTDI adapter.

The guest loads Debian's USB host and FTDI modules (fetch_kernel.sh keeps
them beside the kernel), and QEMU's usb-serial device on its xHCI
controller becomes the guest's /dev/ttyUSB0.  The adapter's other side is
a pseudo-terminal here on the host, with the scripted device on it.

QEMU has no trace event for the bytes themselves, so a case's window is
read from three kinds of event, in the order QEMU handled them: the
adapter's control requests (usb_serial_handle_control: modem lines, the
driver's question whether the transmitter is empty; usb_serial_set_*:
speed, data format, flow control), and the xHCI transfers that finished
on the adapter's bulk OUT endpoint (usb_xhci_xfer_*: how many bytes each
carried).  The host received the same bytes in the same order, so each
transfer's bytes are the next ones of what the device got.  COM2 still
carries the guest's marks, which give each case's window its times.
"""

import os
import re
import termios

import rig

# Loaded in this order: each needs the ones before it.
MODULES = ["usb-common", "usbcore", "xhci-hcd", "xhci-pci", "usbserial",
           "ftdi_sio"]
ADAPTER = "/dev/ttyUSB0"

# Guest shell: loads the modules and waits (at most 10 s) for the adapter;
# $rc says whether it came, /tmp/extra what failed.
ATTACH = "".join("insmod /lib/usb/%s.ko || echo 'insmod %s failed' >>/tmp/extra\n"
                 % (m, m) for m in MODULES) + r"""
uartctl timed /tmp/ms sh -c 'n=0
  until [ -e %s ] || [ $n -ge 200 ]; do usleep 50000; n=$((n+1)); done
  [ -e %s ]'
rc=$?
""" % (ADAPTER, ADAPTER)

# The adapter's requests (bmRequestType << 8 | bRequest), as the FTDI
# chip numbers them.
SET_MODEM_CONTROL = 0x4001
GET_MODEM_STATUS = 0xC005
MODEM_DTR, MODEM_RTS = 0x01, 0x02
BULK_OUT_EPID = 4  # xHCI's number for endpoint 2 OUT: 2 * 2 + 0
# In a window's sequence: the driver asked the adapter whether its
# transmitter is empty (what tcdrain comes down to on an FTDI).
ASKED_EMPTY = "asked empty"
FLOW_NONE, FLOW_RTSCTS, FLOW_XONXOFF = 0, 1, 4  # as SET_FLOW_CTRL says them

# A data format the adapter does not have: it keeps 8 data bits, or stalls
# the request (parity mark or space, 1.5 stop bits).  A window names them
# by what follows this prefix: "data_bits", "parity", "stopbits".
REFUSAL = "usb_serial_unsupported_"
REFUSED = ("data_bits", "parity", "stopbits")
TRACE_LINE = re.compile(r"^\d+@(\d+\.\d+):(usb_\w+) (.*)$")
CONTROL = re.compile(r"control 0x([0-9a-f]+), value 0x([0-9a-f]+)")
NUMBERS = re.compile(r"(?<![0-9a-fx:])(\d+)\b")


class UsbLine(rig.PtyLine):
    """The adapter's far side: a pseudo-terminal behind QEMU's serial
    backend.  No shim: QEMU's TIOCMGET on a pty fails, so the adapter
    reports CTS, DSR and CD off."""

    def qemu_args(self):
        return ["-device", "qemu-xhci,id=xhci",
                "-chardev", "serial,id=usb,path=" + self.slave_path,
                "-device", "usb-serial,bus=xhci.0,chardev=usb"]

    def settings(self):
        """The host tty's line as QEMU set it: (speed, stop bits).  A pty
        keeps no data bits or parity (Linux makes them 8 and none), so
        those show only in the trace."""
        attributes = termios.tcgetattr(self.slave)
        cflag, speed = attributes[2], attributes[5]
        return (rate_of(speed), 2 if cflag & termios.CSTOPB else 1)

    def close(self):
        # The last case's bytes may still wait in the pty: with its other
        # side closed, the reader takes them and then meets the end.
        os.close(self.slave)
        self.slave = -1
        self.thread.join(5)
        super().close()


def rate_of(speed):
    for name in dir(termios):
        if name.startswith("B") and name[1:].isdigit() \
                and getattr(termios, name) == speed:
            return int(name[1:])
    return None


class UsbWindow:
    """What the guest's driver did to the adapter during one case, in
    QEMU's order.  events: (time, kind, value) with kind "out" (bytes that
    went out), "lines" (a modem-control request's value), "asked" (a
    modem-status read), "baud", "data" ((parity, data bits, stop bits)),
    "flow" (FLOW_*) and "refused" (a part of the format the adapter does
    not have: one of REFUSED)."""

    def __init__(self, lines_before):
        self.events = []
        self.lines_before = lines_before

    def transmitted(self):
        return b"".join(v for _, k, v in self.events if k == "out")

    def settings_at_first_byte(self):
        """{"baud", "data", "flow"}: what the adapter was told last before
        the first byte went out (or by the end, if none did); "refused":
        the formats it did not take, if there were any."""
        found = {}
        for _, kind, value in self.events:
            if kind == "out":
                break
            if kind == "refused":
                found.setdefault(kind, []).append(value)
            elif kind in ("baud", "data", "flow"):
                found[kind] = value
        return found

    def last(self, kind):
        values = [v for _, k, v in self.events if k == kind]
        return values[-1] if values else None

    def sequence(self):
        """Runs of bytes sent, ("DTR", level) and ("RTS", level) for
        edges, and ASKED_EMPTY once for each row of modem-status reads."""
        out = []
        state = self.lines_before
        for _, kind, value in self.events:
            if kind == "out":
                if out and isinstance(out[-1], bytes):
                    out[-1] += value
                else:
                    out.append(value)
            elif kind == "asked" and out[-1:] != [ASKED_EMPTY]:
                out.append(ASKED_EMPTY)
            elif kind == "lines":
                state = apply_modem_control(state, value, out)
        return out

    def describe(self):
        return "\n".join("%.3f %s %r" % e for e in self.events[:400])


def apply_modem_control(state, value, edges):
    """The lines after a modem-control request; their edges go to edges.
    The request's high byte says which lines it sets, the low byte how."""
    for bit, name in ((MODEM_DTR, "DTR"), (MODEM_RTS, "RTS")):
        if value & (bit << 8) and (value ^ state) & bit:
            state ^= bit
            edges.append((name, bool(state & bit)))
    return state


def usb_events(text, received):
    """Every event of the adapter over the whole run, in order, with each
    transfer's bytes taken from what the device received."""
    events = []
    starts = {}  # transfer -> endpoint
    taken = 0
    for line in text.splitlines():
        match = TRACE_LINE.match(line)
        if not match:
            continue
        when, event, rest = float(match.group(1)), match.group(2), match.group(3)
        transfer = rest.split(":", 1)[0]
        if event == "usb_xhci_xfer_start":
            starts[transfer] = int(re.search(r"epid (\d+)", rest).group(1))
        elif event == "usb_xhci_xfer_success" \
                and starts.get(transfer) == BULK_OUT_EPID:
            count = int(re.search(r"len (\d+)", rest).group(1))
            if count:
                events.append((when, "out", received[taken:taken + count]))
                taken += count
        elif event == "usb_serial_handle_control":
            request, value = (int(v, 16) for v in CONTROL.search(rest).groups())
            if request == SET_MODEM_CONTROL:
                events.append((when, "lines", value))
            elif request == GET_MODEM_STATUS:
                events.append((when, "asked", None))
        elif event == "usb_serial_set_baud":
            events.append((when, "baud", last_number(rest)))
        elif event == "usb_serial_set_data":
            parity = re.search(r"parity (\S)", rest).group(1)
            bits, stop = (int(n) for n in NUMBERS.findall(rest)[-2:])
            events.append((when, "data", (parity, bits, stop)))
        elif event == "usb_serial_set_flow_control":
            events.append((when, "flow", last_number(rest)))
        elif event.startswith(REFUSAL) and event[len(REFUSAL):] in REFUSED:
            events.append((when, "refused", event[len(REFUSAL):]))
    return events


def last_number(text):
    return int(NUMBERS.findall(text)[-1])


def usb_windows(events, com2_windows):
    """The adapter's events cut by the times of COM2's windows."""
    windows = {}
    for number, com2 in com2_windows.items():
        if com2.start is None or com2.end is None:
            continue
        state = 0
        for when, kind, value in events:
            if when < com2.start and kind == "lines":
                state = apply_modem_control(state, value, [])
        window = UsbWindow(state)
        window.events = [e for e in events if com2.start <= e[0] <= com2.end]
        windows[number] = window
    return windows


class UsbBoot(rig.Boot):
    """A boot whose cases talk to the adapter; the device is on its far
    side, and COM2 (on a socket, with nobody answering) carries the marks."""

    def __init__(self, parts, cases, device, line=None):
        # line: the adapter is this boot's line, whatever a caller asks.
        super().__init__(parts, cases, rig.Device(), "socket")
        self.usb_device = device
        self.usb_line = None
        self.usb_windows = {}
        self.trace_error = None

    def guest_files(self):
        return rig.module_files(self.parts, MODULES)

    def qemu_command(self, image, trace):
        return super().qemu_command(image, trace) + self.usb_line.qemu_args() + [
            "-trace", "enable=usb_serial_*", "-trace", "enable=usb_xhci_xfer_*"]

    def run_in(self, directory):
        self.usb_line = UsbLine(directory, self.usb_device, None)
        try:
            super().run_in(directory)
        finally:
            self.usb_line.close()
        com2 = {n: self.results[c.name].window
                for n, c in enumerate(self.cases, 1)
                if c.name in self.results and self.results[c.name].window}
        events = usb_events(self.trace_text, self.usb_device.received)
        self.usb_windows = usb_windows(events, com2)
        sent = sum(len(v) for _, k, v in events if k == "out")
        if sent != len(self.usb_device.received):
            self.trace_error = "the trace's transfers carried %d bytes, the " \
                "device received %d" % (sent, len(self.usb_device.received))

    def window(self, name):
        number = next(n for n, c in enumerate(self.cases, 1) if c.name == name)
        return self.usb_windows.get(number)

    def explain(self, name=None):
        parts = [super().explain(None)]
        if self.trace_error:
            parts.append(self.trace_error)
        parts.append("--- adapter's device log ---\n" + self.usb_device.report())
        window = self.window(name) if name else None
        if window is not None:
            parts.append("--- adapter during %s ---\n%s" % (name, window.describe()))
        return "\n".join(parts)
