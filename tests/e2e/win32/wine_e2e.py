#!/usr/bin/env python3
"""End-to-end tests of the real sercon.exe under Wine against a scripted
pseudo-terminal device that Wine reaches as COM9.

    wine_e2e.py <case>
    wine_e2e.py --list

Cases are the case_* functions below, plus "start" and "stop", which make
the run's Wine prefix (once; it is kept in the build tree and reused) and
start and end its persistent wineserver.  Exit status 0 passes, 77 skips,
anything else fails.

Settings come from the environment: SERCON_WIN32_EXE, SERCON_LAUNCHER,
SERCON_POSIX_EXE (may name a missing file: the comparison is then skipped),
WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES, SERCON_VERSION; PYTHONPATH holds tests/e2e/devices, for
ptydevice.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import termios
import time

from ptydevice import VERSION, Device, answers, modem, watch_output
from receivers import PtyToLrzsz

SKIP = 77
RUN_TIMEOUT = 120  # seconds; a generous bound for a loaded machine
TEST_PORT = 9      # Wine maps the machine's own serial ports from COM1 up


def contact():
    """The banner's contact, which ctest hands over from CMake's setting."""
    return os.environ.get("SERCON_CONTACT", "").encode()


BANNER = (b"sercon/w32 " + VERSION + b", line terminal for serial ports\n"
          b"Bug reports and questions: " + contact() + b"\n")
USAGE = (b"usage: sercon {[com:n]|handle:[0[x]]n} [baud:n] "
         b"[rx-timeout:ms] [tx-timeout:ms]\n"
         b"defaults: com:1 baud:57600 rx-timeout:250 tx-timeout:2000\n")


class Skip(Exception):
    pass


def prefix():
    return os.environ["WINEPREFIX"]


def dosdevice(number):
    return os.path.join(prefix(), "dosdevices", "com%d" % number)


def point_com_at(number, path):
    link = dosdevice(number)
    if os.path.lexists(link):
        os.unlink(link)
    if path:
        os.symlink(path, link)


def text_mode(data):
    """Undoes the Windows C runtime's text stream: each LF went out as CR LF."""
    return data.replace(b"\r\n", b"\n")


def expect(condition, what, *shown):
    if not condition:
        details = "".join("\n  %r" % (item,) for item in shown)
        raise AssertionError(what + details)


def expect_equal(got, wanted, what):
    expect(got == wanted, what + ": got / wanted", got, wanted)


class Run:
    def __init__(self, status, stdout, stderr, seconds):
        self.status = status
        self.raw_stdout = stdout
        self.stdout = text_mode(stdout)
        self.stderr = text_mode(stderr)
        self.seconds = seconds

    def __repr__(self):
        return "status %s, stdout %r, stderr %r" % (
            self.status, self.stdout, self.stderr)


def run(command, stdin=b""):
    # Output goes to files, not pipes: the first Wine program of a server
    # starts Wine's own services, which inherit its standard handles and
    # outlive it, so a pipe would not reach its end when the program does.
    with tempfile.TemporaryFile() as stdout, \
            tempfile.TemporaryFile() as stderr, \
            tempfile.TemporaryFile() as source:
        source.write(stdin)
        source.seek(0)
        started = time.monotonic()
        status = subprocess.run(command, stdin=source, stdout=stdout,
                                stderr=stderr, timeout=RUN_TIMEOUT).returncode
        seconds = time.monotonic() - started
        stdout.seek(0)
        stderr.seek(0)
        return Run(status, stdout.read(), stderr.read(), seconds)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_sercon(arguments, stdin=b"", device=None, port=TEST_PORT):
    point_com_at(port, device.path if device else None)
    try:
        return run(["wine", os.environ["SERCON_WIN32_EXE"]] + arguments,
                   stdin)
    finally:
        point_com_at(port, None)


def port_device(answer=None, hold_reading=0.0):
    """A device on a port that starts raw: the program leaves software flow
    control as it finds it, and these tests want none."""
    return Device(answer, hold_reading=hold_reading, raw=True)


def expect_windows_line_ends(result):
    expect(re.search(rb"(?<!\r)\n", result.raw_stdout) is None,
           "every LF on stdout arrives as CR LF", result.raw_stdout)


def cflag(settings):
    return settings[2]


def speed(settings):
    return settings[5]


def expect_line_format(settings, baud_constant):
    flags = cflag(settings)
    expect_equal(flags & termios.CSIZE, termios.CS8, "8 data bits")
    expect(not flags & termios.PARENB, "no parity", flags)
    expect(not flags & termios.CSTOPB, "1 stop bit", flags)
    expect(flags & termios.CRTSCTS, "CTS flow control", flags)
    expect_equal(speed(settings), baud_constant, "line speed")


# An exchange: the device's CR LF, lone CR and missing final line end all
# come out as LF-ended lines; input white space at the end is not sent; a
# blank line sends nothing; a vertical bar ends a line mid-way.
EXCHANGE_INPUT = b"ATI\nhello world   \n\nA|B\n"
EXCHANGE_ANSWERS = {
    b"ATI": [b"sercon test device\r\nOK\r\n"],
    b"hello world": [b"echo: hello world\rsecond line\r\n"],
    b"A": [b"got A\r\n"],
    b"B": [b"got B"],
}
EXCHANGE_OUTPUT = (b"sercon test device\nOK\necho: hello world\nsecond line\n"
                   b"got A\ngot B\n")


def case_exchange():
    with port_device(answers(EXCHANGE_ANSWERS)) as device:
        result = run_sercon(["com:9"], EXCHANGE_INPUT, device)
        expect_equal(result.status, 0, "exit status")
        expect_equal(result.stdout, EXCHANGE_OUTPUT, "stdout")
        expect_windows_line_ends(result)
        expect_equal(result.stderr,
                     BANNER + b"Opening COM9 and locking to the 57600 bps...\n",
                     "stderr")
        expect_equal(bytes(device.received), b"ATI\rhello world\rA\rB\r",
                     "what the device got")
        expect_line_format(device.settings[0], termios.B57600)


def case_baud():
    # baud:0 keeps the speed the port had; a given rate is set.
    for arguments, start, wanted in (
            (["baud:0"], termios.B4800, termios.B4800),
            (["baud:19200"], termios.B4800, termios.B19200),
            (["baud:0xE100"], termios.B4800, termios.B57600)):
        with port_device(answers({b"x": [b"y\r\n"]})) as device:
            settings = device.settings_now()
            settings[4] = settings[5] = start
            device.set_settings(settings)
            result = run_sercon(["com:9"] + arguments, b"x\n", device)
            expect_equal((result.status, result.stdout), (0, b"y\n"),
                         "status and stdout for %s" % arguments)
            expect_line_format(device.settings[0], wanted)


def traced_tty_settings(arguments, device):
    """sercon.exe on COM9 under strace: each termios that Wine's serial
    driver gave the tty for the DCB that SetCommState got, as (iflag
    names, cflag names, c_cc text), in order, and the run."""
    if not shutil.which("strace"):
        raise Skip("no strace to see what Wine gives the tty")
    with tempfile.TemporaryDirectory() as directory:
        trace = os.path.join(directory, "trace")
        point_com_at(TEST_PORT, device.path)
        try:
            result = run(["strace", "-f", "-qq", "-v", "-e", "trace=ioctl",
                          "-e", "signal=none", "-o", trace, "wine",
                          os.environ["SERCON_WIN32_EXE"], "com:9"] + arguments,
                         b"AT\n")
        finally:
            point_com_at(TEST_PORT, None)
        with open(trace, "rb") as f:
            lines = [line for line in f if b"TCSETS" in line]
    if not lines and b"PTRACE" in result.stderr:
        raise Skip("strace cannot trace here: %r" % result.stderr[-200:])
    settings = []
    for line in lines:
        fields = dict(re.findall(rb"(c_iflag|c_cflag)=([A-Z0-9|]*)", line))
        cc = re.search(rb"c_cc=\[(.*)\]\}", line)
        settings.append((set(fields[b"c_iflag"].split(b"|")) - {b""},
                         set(fields[b"c_cflag"].split(b"|")),
                         cc.group(1) if cc else b""))
    return settings, result


FORMAT_FLAGS = {b"CS5", b"CS6", b"CS7", b"CS8", b"PARENB", b"PARODD",
                b"CMSPAR", b"CSTOPB"}
FLOW_CFLAGS = {b"CRTSCTS"}
FLOW_IFLAGS = {b"IXON", b"IXOFF"}


# The DCB each choice gives, as Wine's serial driver turns it into the
# tty's settings (strace shows them before the pty, which keeps only 8
# bits without parity, changes them): without flow: CTS on output as
# always, with it what it asks; the format at the line-control step,
# the flow control after the last step.
def case_line_settings():
    for arguments, format_flags, cflags, iflags in (
            ([], {b"CS8"}, FLOW_CFLAGS, set()),
            (["flow:none"], {b"CS8"}, set(), set()),
            (["flow:rtscts"], {b"CS8"}, FLOW_CFLAGS, set()),
            (["flow:xonxoff"], {b"CS8"}, set(), FLOW_IFLAGS),
            (["format:7E1"], {b"CS7", b"PARENB"}, FLOW_CFLAGS, set()),
            (["format:8o2", "flow:none"], {b"CS8", b"PARENB", b"PARODD",
                                           b"CSTOPB"}, set(), set()),
            (["format:7M1"], {b"CS7", b"PARENB", b"PARODD", b"CMSPAR"},
             FLOW_CFLAGS, set()),
            (["format:8S1"], {b"CS8", b"PARENB", b"CMSPAR"}, FLOW_CFLAGS,
             set()),
            # 5 bits and 2 stop bits is 1.5, which the tty names CSTOPB.
            (["format:5N2"], {b"CS5", b"CSTOPB"}, FLOW_CFLAGS, set())):
        with port_device(answers({b"AT": [b"OK\r\n"]})) as device:
            settings, result = traced_tty_settings(arguments, device)
            shown = "for %s: %r" % (arguments, settings)
            expect_equal((result.status, result.stdout), (0, b"OK\n"),
                         "status and stdout " + shown)
            expect(any(cflag & FORMAT_FLAGS == format_flags
                       for _, cflag, _ in settings), "the format " + shown)
            parity = format_flags & {b"PARENB"}
            expect(any(bool(iflag & {b"INPCK"}) == bool(parity)
                       and cflag & FORMAT_FLAGS == format_flags
                       for iflag, cflag, _ in settings),
                   "parity checked where generated " + shown)
            iflag, cflag, cc = settings[-1]
            expect_equal((cflag & FLOW_CFLAGS, iflag & FLOW_IFLAGS),
                         (cflags, iflags), "flow control " + shown)
            if iflags:
                expect(b"[VSTART]=0x11" in cc and b"[VSTOP]=0x13" in cc,
                       "XON and XOFF characters " + shown)


def case_missing_port():
    result = run_sercon(["com:8"])
    expect_equal(result.status, 1, "exit status")
    expect_equal(result.stdout, b"", "stdout")
    # The system's text without its own line end: the report is one line.
    match = re.fullmatch(
        re.escape(BANNER + b"Opening COM8 and locking to the 57600 bps...\n"
                  b"Error opening com: ") + rb"([^\r\n]*[^\s])\n",
        result.stderr)
    expect(match is not None, "the system's reason for a missing port",
           result.stderr)


def case_usage():
    for arguments in (["com:10"], ["com:0"], ["com:"], ["com:09"],
                      ["baud:1", "baud:2"], ["handle:0x1c", "com:1"],
                      ["com:1", "handle:0x1c"], ["device:COM9", "com:9"],
                      ["handle:0x1c", "device:COM9"], ["bogus"]):
        with port_device() as device:
            result = run_sercon(arguments, b"hello\n", device)
            expect_equal(result.status, 1, "status for %s" % arguments)
            expect_equal(result.stdout, b"", "stdout for %s" % arguments)
            expect_equal(result.stderr, BANNER + USAGE,
                         "stderr for %s" % arguments)
            expect_equal(bytes(device.received), b"",
                         "no port touched for %s" % arguments)


def case_dtr_unsupported():
    # A pseudo-terminal has no modem lines, so the system refuses DTR.  The
    # failure ends the run at once, and the purge at close empties the pty
    # of what the kernel has not yet passed on to the device: the pause
    # before the caret gives the text that time.
    with port_device(answers({b"never": [b"x"]})) as device:
        result = run_sercon(["com:9"], b"AT~^Z\nnext\n", device)
        expect_equal(result.status, 1, "exit status")
        expect(result.stderr.endswith(
            b"Error sending to com: Request not supported.\n"),
            "the system's reason", result.stderr)
        expect_equal(bytes(device.received), b"AT",
                     "the text before the caret, then nothing")


def case_plain_text():
    # commands:0: the caret and the lower-case v that would switch DTR (which
    # this port refuses) go out as text, and so does the rest.
    typed = b"echo alive ^v`~|\\ x"
    with port_device(answers({typed: [b"ok\r\n"]})) as device:
        result = run_sercon(["com:9", "commands:0"], typed + b" \n", device)
        expect_equal((result.status, result.stdout), (0, b"ok\n"),
                     "status and stdout")
        expect_equal(bytes(device.received), typed + b"\r",
                     "what the device got")


def run_logging_comm(arguments, stdin, device):
    """A run with Wine's log of the serial requests the program's calls
    became, on standard error; returns the run and those requests."""
    kept = os.environ.get("WINEDEBUG")
    os.environ["WINEDEBUG"] = "-all,trace+comm"
    try:
        result = run_sercon(arguments, stdin, device)
    finally:
        os.environ["WINEDEBUG"] = kept if kept is not None else "-all"
    requests = re.findall(rb"trace:comm:io_control \S+ (IOCTL_SERIAL_\w+)",
                          result.stderr)
    # Wine's lines out of the way of the program's own.
    result.stderr = re.sub(rb"(?m)^[0-9a-f]{4}:(trace|warn):[^\n]*\n", b"",
                           result.stderr)
    return result, requests


def case_break():
    # SetCommBreak and ClearCommBreak after the text before them, which
    # the drain has seen out: the text after the BREAK comes its
    # 250 ms later.  A pty takes the BREAK and does nothing with it.
    with port_device() as device:
        result, requests = run_logging_comm(
            ["com:9", "commands:2", "rx-timeout:100"], b"AT\\KZ\n", device)
        expect_equal(result.status, 0, "exit status")
        expect_equal(bytes(device.received), b"ATZ\r", "what the device got")
        expect_equal([r for r in requests if b"BREAK" in r],
                     [b"IOCTL_SERIAL_SET_BREAK_ON", b"IOCTL_SERIAL_SET_BREAK_OFF"],
                     "the BREAK's requests")
        # The device stamps a byte when it reads it, which on a busy
        # machine may be a little after the byte came: a margin below the
        # BREAK's 250 ms, far above what no wait would give.
        gap = device.first_arrival(b"Z") - device.first_arrival(b"T")
        expect(gap >= 0.2, "the text after the BREAK waited for it", gap)


def case_rts():
    # EscapeCommFunction's SETRTS and CLRRTS; a pty has no modem lines, so
    # the system refuses them as it refuses DTR, and the run ends there.
    # With flow:rtscts the handshake owns RTS: the change is refused before
    # any request reaches the system.  As for DTR, the purge at close
    # empties the pty of what the device has not read yet: the pause before
    # the change gives the text that time.
    for typed, flow, request, reason in (
            (b"AT~\\+Z\n", [], b"IOCTL_SERIAL_SET_RTS",
             b"Request not supported."),
            (b"AT~\\-Z\n", [], b"IOCTL_SERIAL_CLR_RTS",
             b"Request not supported."),
            (b"AT~\\+Z\n", ["flow:rtscts"], None,
             b"RTS is under flow control")):
        with port_device() as device:
            result, requests = run_logging_comm(
                ["com:9", "commands:2", "rx-timeout:100"] + flow, typed,
                device)
            expect_equal(result.status, 1, "exit status for %r" % typed)
            expect(result.stderr.endswith(
                b"Error sending to com: " + reason + b"\n"),
                "the reason", result.stderr[-300:])
            rts = [r for r in requests
                   if b"SET_RTS" in r or b"CLR_RTS" in r]
            expect_equal(rts, [request] if request else [],
                         "the RTS request for %r %s" % (typed, flow))
            expect_equal(bytes(device.received), b"AT",
                         "the text before it, then nothing")


def case_sequences_as_text():
    # Without commands:2 the sequences are escapes of plain text: no BREAK,
    # no RTS change, and a final \c is a c before the CR.
    with port_device() as device:
        result, requests = run_logging_comm(
            ["com:9", "rx-timeout:100"], b"A\\KB\\+\\-\\c\n", device)
        expect_equal(result.status, 0, "exit status")
        expect_equal(bytes(device.received), b"AKB+-c\r", "what the device got")
        expect_equal([r for r in requests if b"BREAK" in r or b"RTS" in r], [],
                     "no BREAK or RTS request")


NAMED_PORT = 12  # past COM9, which only the device name "\\.\COM12" reaches


def case_device_name():
    for name in ("COM12", "com12", "\\\\.\\COM12"):
        with port_device(answers({b"ATI": [b"twelve\r\n"]})) as device:
            result = run_sercon(["device:" + name], b"ATI\n", device,
                                port=NAMED_PORT)
            expect_equal((result.status, result.stdout), (0, b"twelve\n"),
                         "status and stdout for device:%s" % name)
            expect_equal(result.stderr, BANNER + b"Opening " + name.encode()
                         + b" and locking to the 57600 bps...\n",
                         "stderr for device:%s" % name)
            expect_equal(bytes(device.received), b"ATI\r", "what the device got")
    result = run_sercon(["device:COM13"])
    expect_equal(result.status, 1, "status for a missing named port")
    expect(b"Error opening com: " in result.stderr, "the reason", result)


def registry_serial_map():
    """The ports Wine itself reports in the serial map."""
    query = run(["wine", "reg", "query",
                 "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM"])
    return re.findall(rb"REG_SZ\s+(\S+)", query.stdout)


def case_list():
    result = run(["wine", os.environ["SERCON_WIN32_EXE"], "list"])
    expect_equal((result.status, result.stderr), (0, b""), "status and stderr")
    expect_windows_line_ends(result)
    expect_equal(result.stdout.splitlines(), registry_serial_map(),
                 "the ports Wine reports")


# A CR LF that two reads cut apart is one line end: the first read of 4095
# bytes ends at the CR, the next begins with the LF; and a CR that ends an
# answer is its line end, the LF that opens the next answer belonging to it.
CUT_ANSWERS = {b"BIG": [b"x" * 4094 + b"\r\nnext\r"],
               b"MORE": [b"\nlast\r\n"]}


def case_crlf_cut_between_reads():
    with port_device(answers(CUT_ANSWERS)) as device:
        result = run_sercon(["com:9", "rx-timeout:300"], b"BIG\nMORE\n", device)
        expect_equal(result.status, 0, "exit status")
        expect(result.stdout == b"x" * 4094 + b"\nnext\nlast\n",
               "one line end for each CR LF, none added", result.stdout[4090:])
        expect_windows_line_ends(result)


def case_rx_timeout():
    script = answers({b"one": [b"first\r\n", 1.5, b"second\r\n"],
                      b"two": [b"third\r\n"]})
    # A short receive time-out ends the answer at the gap; the rest comes
    # after the program has gone.
    with port_device(script) as device:
        result = run_sercon(["com:9", "rx-timeout:200"], b"one\ntwo\n", device)
        expect_equal((result.status, result.stdout), (0, b"first\n"),
                     "status and stdout with rx-timeout:200")
    # A long one waits the gap out.
    with port_device(script) as device:
        result = run_sercon(["com:9", "rx-timeout:5000"], b"one\ntwo\n",
                            device)
        expect_equal((result.status, result.stdout),
                     (0, b"first\nsecond\nthird\n"),
                     "status and stdout with rx-timeout:5000")


def line_gaps(device):
    """Seconds from each line's arrival at the device to the next one's."""
    times = []
    for when, data in device.arrivals:
        times.extend([when] * data.count(b"\r"))
    return [b - a for a, b in zip(times, times[1:])]


# With end texts a read returns as soon as bytes have come, under Wine as
# on Windows: each answer ends at its OK or ERROR, long before the receive
# time-out (a read that waited it out would take 20 s a line), and one
# that comes after a long pause is caught whole.
def case_answer_ends():
    slow = {b"MEASURE": [b"MEASURE\r\r\n", 2.0, b"4.2 V\r\nOK\r\n"]}
    with port_device(modem(slow)) as device:
        result = run_sercon(["com:9", "end:OK", "fail:ERROR",
                             "rx-timeout:20000"],
                            b"AT\nbogus\nATI\nMEASURE\nAT\n", device)
        expect_equal(result.status, 1, "exit status")
        expect_equal(result.stdout, b"AT\nOK\nbogus\nERROR\nATI\nOK\n"
                     b"MEASURE\n4.2 V\nOK\nAT\nOK\n", "stdout")
        expect(result.stderr.endswith(
            b'Error from device: ERROR (to "bogus")\n'),
            "the refusal is reported with its line", result.stderr)
        gaps = line_gaps(device)
        expect_equal(len(gaps), 4, "lines sent")
        expect(max(gaps[:3]) < 10.0, "answers end at their end text", gaps)
        expect(1.9 < gaps[3] < 10.0, "the slow answer is awaited", gaps)


# A boot loader's prompt, with no line end after it, ends each answer.
def case_prompt():
    shell = answers({b"ls": [b"ls\r\nboot.img  env.txt\r\n=> "],
                     b"bdinfo": [b"bdinfo\r\nboot_params = 0x100\r\n=> "]})
    with port_device(shell) as device:
        result = run_sercon(["com:9", "prompt:=> ", "rx-timeout:3000"],
                            b"ls\nbdinfo\n", device)
        expect_equal((result.status, result.stdout),
                     (0, b"ls\nboot.img  env.txt\n=> \n"
                         b"bdinfo\nboot_params = 0x100\n=> \n"),
                     "status and stdout")
        expect_windows_line_ends(result)
        expect(max(line_gaps(device)) < 4.0, "answers end at the latest "
               "after rx", line_gaps(device))


# With a prompt among the ends a boot loader's refusal and the prompt that
# comes a while after it are one answer: the next line's answer is its own.
def case_prompt_frames_a_refusal():
    loader = answers({b"foo": [b"foo\r\nUnknown command 'foo'\r\n", 0.3, b"=> "],
                      b"ls": [b"ls\r\nboot.img\r\n=> "]})
    with port_device(loader) as device:
        result = run_sercon(["com:9", "prompt:=> ", "fail:Unknown command",
                             "rx-timeout:3000"], b"foo\nls\n", device)
        expect_equal((result.status, result.stdout),
                     (1, b"foo\nUnknown command 'foo'\n=> \n"
                         b"ls\nboot.img\n=> \n"), "status and stdout")
        expect(result.stderr.endswith(
            b"Error from device: Unknown command 'foo' (to \"foo\")\n"),
            "the refusal is reported with its own line", result.stderr)


# An answer that never ends is a failure, and the run goes on.
def case_no_answer():
    with port_device(modem({b"ATQ1": []})) as device:
        result = run_sercon(["com:9", "end:OK", "rx-timeout:300"],
                            b"ATQ1\nAT\n", device)
        expect_equal((result.status, result.stdout), (1, b"AT\nOK\n"),
                     "status and stdout")
        expect(result.stderr.endswith(
            b'Error reading from com: no answer to "ATQ1"\n'),
            "the missing answer is reported with its line", result.stderr)


# Uploads to lrzsz's receivers, each started by the line that goes before
# its upload, as a boot loader's loady starts its own: YMODEM, then XMODEM
# with CRCs, in one session; the files as they were sent.
def case_upload():
    folder = tempfile.mkdtemp(prefix="sercon-wine-upload-")
    try:
        name = os.path.join(folder, "image.bin")
        data = os.urandom(20000)
        with open(name, "wb") as out:
            out.write(data)
        taken = os.path.join(folder, "taken")
        os.mkdir(taken)
        link = PtyToLrzsz(taken)
        try:
            source = windows_path(name)
            result = run_sercon(["com:9", "upload:@"],
                                ("@ymodem %s rb\n@xmodem %s rx\n"
                                 % (source, source)).encode(), link)
            statuses = link.receivers.wait()
        finally:
            link.stop()
        expect((result.status, result.stderr.count(b"Error")) == (0, 0),
               "status 0 and no errors", result.status, result.stderr)
        expect_equal(statuses, [0, 0], "the receivers' statuses")
        with open(os.path.join(taken, "image.bin"), "rb") as got:
            expect(got.read() == data, "rb got the file as it is")
        with open(os.path.join(taken, "got.bin"), "rb") as got:
            got = got.read()
        expect(got[:len(data)] == data and
               got[len(data):] == b"\x1a" * (len(got) - len(data)),
               "rx got the file, padded to its last block")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# More than a pseudo-terminal holds while nobody reads it.
FLOOD_LINES = 400
FLOOD_INPUT = (b"x" * 120 + b"\n") * FLOOD_LINES
FLOOD_SENT = (b"x" * 120 + b"\r") * FLOOD_LINES


def case_tx_timeout():
    # A device that never reads: the writes run out of transmit time.
    with port_device(hold_reading=3600) as device:
        result = run_sercon(["com:9", "rx-timeout:1", "tx-timeout:10"],
                            FLOOD_INPUT, device)
        expect_equal(result.status, 1, "exit status")
        # The system's text for ERROR_TIMEOUT, which the layer sets since
        # the system itself leaves no code for such a write.
        expect(result.stderr.endswith(b"Error sending to com: Timeout.\n"),
               "a send failure naming the time-out", result.stderr)
    # With tx-timeout:0 a write waits as long as it takes: the device reads
    # again after a while and everything arrives.  A write is done once the
    # pty has taken it, and the close purges what the device has not read
    # yet; a last line of pauses gives a busy device the time to read the
    # flood's tail first (its own CR may be purged).
    with port_device(hold_reading=4) as device:
        result = run_sercon(["com:9", "rx-timeout:1", "tx-timeout:0"],
                            FLOOD_INPUT + b"~~~\n", device)
        expect_equal(result.status, 0, "exit status with tx-timeout:0")
        expect(b"Error" not in result.stderr, "no error", result.stderr)
        deadline = time.monotonic() + 30
        while len(device.received) < len(FLOOD_SENT) and \
                time.monotonic() < deadline:
            time.sleep(0.1)
        arrived = bytes(device.received)
        expect_equal(arrived[:len(FLOOD_SENT)], FLOOD_SENT, "what arrived")
        expect(arrived[len(FLOOD_SENT):] in (b"", b"\r"),
               "nothing but the last CR after the flood",
               arrived[len(FLOOD_SENT):])
        expect(result.seconds >= 3.5, "the writes waited for the device",
               result.seconds)


def run_launched(arguments, stdin, device):
    point_com_at(TEST_PORT, device.path)
    try:
        return run(["wine", os.environ["SERCON_LAUNCHER"],
                    windows_path(os.environ["SERCON_WIN32_EXE"]),
                    "COM%d" % TEST_PORT] + arguments, stdin)
    finally:
        point_com_at(TEST_PORT, None)


def case_inherited_handle():
    for arguments, lock_line, line_speed in (
            (["rx-timeout:300"], b"", termios.B9600),
            (["baud:19200"], b"Locking port to the 19200 bps...\n",
             termios.B19200)):
        with port_device(answers({b"hello": [b"hi there\r\n"]})) as device:
            result = run_launched(arguments, b"hello\n", device)
            shown = "for %s: %r" % (arguments, result)
            expect_equal(result.status, 0, "exit status " + shown)
            expect_equal(result.stdout, b"hi there\n", "stdout " + shown)
            expect(re.search(
                BANNER + rb"Using communication handle 0x[0-9a-f]{8}\.\.\.\n"
                + re.escape(lock_line) + rb"launcher: after",
                result.stderr) is not None, "status lines " + shown)
            expect(b"launcher: port given back intact" in result.stderr,
                   "the launcher's checks " + shown)
            # During the run: the program's format, the speed as asked.
            expect_line_format(device.settings[0], line_speed)
            # After it: the launcher's own settings again (a pseudo-terminal
            # keeps the speed, the stop bits and the flow control of them),
            # and the handle still writes.
            after = device.settings_now()
            expect_equal(speed(after), termios.B9600, "speed back " + shown)
            expect(cflag(after) & termios.CSTOPB, "2 stop bits back " + shown)
            expect(not cflag(after) & termios.CRTSCTS,
                   "no CTS flow control back " + shown)
            expect_equal(device.lines, [b"hello", b"still open"],
                         "what the device got " + shown)


def posix_binary():
    path = os.environ.get("SERCON_POSIX_EXE", "")
    if not path or not os.access(path, os.X_OK):
        raise Skip("no POSIX build at %r" % path)
    return path


COMPARE_INPUT = (b"ATI\n\nhello   \nA|B\n\\^escaped\nwait`ed\n"
                 + b"L" * 130 + b"\nlast\n")
COMPARE_ANSWERS = {
    b"ATI": [b"sercon test device\r\nOK\r\n"],
    b"hello": [b"one\r\r\ntwo\rthree"],
    b"A": [b"got A\n"],
    b"B": [b"got B\r\n"],
    b"^escaped": [b"caret\r\n"],
    b"waited": [b"\r\n"],
    b"L" * 130: [b"long line\r\n"],
    b"last": [b"bye"],
}


def case_same_as_posix():
    posix = posix_binary()
    with port_device(answers(COMPARE_ANSWERS)) as device:
        windows = run_sercon(["com:9"], COMPARE_INPUT, device)
        windows_sent = bytes(device.received)
    with port_device(answers(COMPARE_ANSWERS)) as device:
        # The POSIX build's lines are text unless commands:1 says otherwise;
        # the Windows build's speak the line language by default.
        native = run([posix, "device:" + device.path, "commands:1"],
                     COMPARE_INPUT)
        native_sent = bytes(device.received)
    expect_equal(windows.stdout, native.stdout, "stdout (Windows / POSIX)")
    expect_equal(windows.status, native.status, "exit status (Windows / POSIX)")
    expect_equal(windows_sent, native_sent, "what the device got")
    expect(b"long line" in windows.stdout, "the script ran", windows)


def run_with_streams(arguments, stdin, stdout, device, shell_redirect=""):
    """sercon.exe on COM9 with the given standard input and output files;
    `shell_redirect` is added to a shell's command line for it (">&-")."""
    point_com_at(TEST_PORT, device.path)
    try:
        command = ["wine", os.environ["SERCON_WIN32_EXE"]] + arguments
        if shell_redirect:
            command = ["sh", "-c", 'exec "$0" "$@" ' + shell_redirect] + command
        with tempfile.TemporaryFile() as stderr:
            status = subprocess.run(command, stdin=stdin, stdout=stdout,
                                    stderr=stderr,
                                    timeout=RUN_TIMEOUT).returncode
            stderr.seek(0)
            return status, text_mode(stderr.read())
    finally:
        point_com_at(TEST_PORT, None)


def case_output_errors():
    # Output that cannot be written ends the run with the C runtime's
    # reason, once; input that cannot be read is reported the same way.
    def pipe_without_reader():
        reader, writer = os.pipe()
        os.close(reader)
        return os.fdopen(writer, "wb")

    cases = [("/dev/full", lambda: open("/dev/full", "wb"), "",
              rb"Error writing output: No space left on device\n"),
             (">&-", lambda: open(os.devnull, "wb"), ">&-",
              rb"Error writing output: Bad file descriptor\n"),
             ("a pipe without reader", pipe_without_reader, "",
              rb"Error writing output: [^\r\n]+\n")]
    for what, open_stdout, redirect, report in cases:
        with port_device(answers({b"AT": [b"OK\r\n"]})) as device, \
                tempfile.TemporaryFile() as source:
            source.write(b"AT\nAT\nAT\n")
            source.seek(0)
            with open_stdout() as stdout:
                status, err = run_with_streams(
                    ["com:9", "rx-timeout:300"], source, stdout, device,
                    redirect)
            expect_equal(status, 1, "exit status to %s" % what)
            expect(re.search(report + rb"$", err), "the report", err)
            expect_equal(err.count(b"Error"), 1, "reports")
            expect_equal(device.lines, [b"AT"], "lines sent")
    with port_device() as device:
        directory = os.open("/", os.O_RDONLY)
        try:
            with tempfile.TemporaryFile() as stdout:
                status, err = run_with_streams(["com:9"], directory, stdout,
                                               device)
        finally:
            os.close(directory)
        expect_equal(status, 1, "exit status with a directory for input")
        expect(re.search(rb"Error reading input: [^\r\n]+\n$", err),
               "the input report", err)


def case_reports_come_out_whole():
    # A report is out, line end and all, while the program still runs:
    # here the answer that reached no end text, with input still to come.
    with port_device() as device, tempfile.TemporaryFile() as stderr, \
            tempfile.TemporaryFile() as stdout:
        point_com_at(TEST_PORT, device.path)
        try:
            sercon = subprocess.Popen(
                ["wine", os.environ["SERCON_WIN32_EXE"], "com:9",
                 "rx-timeout:200", "end:OK"], stdin=subprocess.PIPE,
                stdout=stdout, stderr=stderr)
            sercon.stdin.write(b"AT\n")
            sercon.stdin.flush()
            report = b'Error reading from com: no answer to "AT"\n'
            deadline = time.monotonic() + 20
            seen = b""
            while report not in seen and time.monotonic() < deadline:
                time.sleep(0.2)
                stderr.seek(0)
                seen = text_mode(stderr.read())
            running = sercon.poll() is None
            sercon.stdin.close()
            sercon.wait(timeout=RUN_TIMEOUT)
        finally:
            point_com_at(TEST_PORT, None)
        expect(report in seen, "the whole report while running", seen)
        expect(running, "the program was still running")


def case_output_as_it_comes():
    # Standard output is fully buffered here; each chunk must still reach
    # a pipe when it comes, not when the answer ends.  A read returns after
    # the receive time-out, so the second part comes a second after the
    # first read has handed the first part over.
    slow = {b"LOG": [b"LOG\r\r\nfirst\r\n", 3.0, b"second\r\n"]}
    with port_device(modem(slow)) as device:
        point_com_at(TEST_PORT, device.path)
        try:
            sercon = subprocess.Popen(
                ["wine", os.environ["SERCON_WIN32_EXE"], "com:9",
                 "rx-timeout:2000"], stdin=subprocess.PIPE,
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            sercon.stdin.write(b"LOG\n")
            sercon.stdin.close()
            seen, first_seen, second_seen = watch_output(
                sercon.stdout, b"first", b"second")
            sercon.stdout.close()
            sercon.wait(timeout=RUN_TIMEOUT)
        finally:
            point_com_at(TEST_PORT, None)
        expect(first_seen is not None and b"second" in seen,
               "both parts", seen)
        expect(second_seen - first_seen > 0.5,
               "the first part before the second came", second_seen - first_seen)


def start():
    os.makedirs(prefix(), exist_ok=True)
    # Persistent, so that every case's Wine start finds it running.  Its
    # own output (an object dump when it ends) is of no use to the tests.
    # It refuses to start while a server of the prefix still runs (one
    # that an earlier run's stop is still taking down); any server serves.
    subprocess.run(["wineserver", "-p"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=RUN_TIMEOUT)
    if not os.path.exists(os.path.join(prefix(), "system.reg")):
        subprocess.run(["wineboot", "-i"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True,
                       timeout=RUN_TIMEOUT * 2)
    # Wine's services start with the first program; start them here, with
    # nowhere to write, rather than inside the first case.
    subprocess.run(["wine", "cmd", "/c", "exit"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=RUN_TIMEOUT)
    for number in (8, TEST_PORT, NAMED_PORT):
        point_com_at(number, None)


def stop():
    subprocess.run(["wineserver", "-k"], timeout=RUN_TIMEOUT)
    # Wait until it has gone, so that the next run starts a fresh one.
    subprocess.run(["wineserver", "-w"], timeout=RUN_TIMEOUT)


def listed_cases():
    """The cases in the order they stand in this file."""
    return [name[len("case_"):] for name, value in globals().items()
            if name.startswith("case_") and callable(value)]


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    name = argv[1]
    if name == "--list":
        print("\n".join(listed_cases()))
        return 0
    if not VERSION:
        print("SERCON_VERSION is not set (ctest sets it from CMakeLists.txt)",
              file=sys.stderr)
        return 2
    if name in ("start", "stop"):
        globals()[name]()
        return 0
    case = globals().get("case_" + name)
    if case is None:
        print("no such case: " + name, file=sys.stderr)
        return 2
    try:
        case()
    except Skip as reason:
        print("skipped: %s" % reason)
        return SKIP
    except AssertionError as failure:
        print("FAILED: %s" % failure)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
