#!/usr/bin/env python3
"""The DOS build under DOSBox, and the one file under DOSBox and Wine.

    dos_tests.py <case> --work <dir> [options]
    dos_tests.py --list

Cases: arguments, exchange, line_settings, failures, answer_ends, slow_device, output_errors (the DOS program under DOSBox, with
the test FOSSIL driver where it needs one); one_file_under_dos,
one_file_under_windows, one_file_as_pe (the one file: the DOS build under
DOSBox, the Windows build under Wine, and the file as PE readers see it);
stub_binder (the stub binder on a PE with a symbol table and a debug
directory).  --list prints each case with what it needs (dosbox, wine,
objdump or binder: objdump, mingw-w64 and pefile), for CMake to register
those that can run here.

Each DOSBox case is one DOSBox session: a batch file runs every program
of the case through RUN.COM, which catches the error stream and the exit
status in files, and FAKEFOS /W writes the driver's log after each run.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

DOSBOX_TIMEOUT = 240
WINE_TIMEOUT = 280

# The program's version, which ctest hands over from CMakeLists.txt.
VERSION = os.environ.get("SERCON_VERSION", "").encode()
DOS_BANNER = b"sercon/dos " + VERSION + b", line terminal"
WIN32_BANNER = b"sercon/w32 " + VERSION + b", line terminal"
DOS_USAGE = [b"usage: sercon [com:n] [baud:n] [rx-timeout:ms] [tx-timeout:ms]",
             b"defaults: com:1 baud:57600 rx-timeout:250 tx-timeout:2000"]
WIN32_USAGE = [b"usage: sercon {[com:n]|handle:[0[x]]n} [baud:n] [rx-timeout:ms] [tx-timeout:ms]",
               b"defaults: com:1 baud:57600 rx-timeout:250 tx-timeout:2000"]

DOSBOX_CONFIG = """\
[sdl]
fullscreen=false
output=surface
[dosbox]
machine=svga_s3
memsize=16
[cpu]
core=auto
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
mididevice=none
[serial]
serial1=disabled
serial2=disabled
serial3=disabled
serial4=disabled
[dos]
xms=false
ems=false
umb=false
[autoexec]
"""

LONG_TEXT = b"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ."
LONG_LINES = 100  # as FAKEFOS /L sends them, each ended by LF alone
OPEN_LOG = b"[flow 02][purge out][purge in][DTR on]"
CLOSE_LOG = b"[purge out][purge in][DTR off][deinit]"
# At the end of the input the text is let out first: the driver's status
# is asked until its output buffer is empty (FAKEFOS: at once).
END_LOG = b"[status]" + CLOSE_LOG


class Failures:
    def __init__(self):
        self.messages = []

    def equal(self, what, actual, expected):
        if actual != expected:
            self.messages.append("%s:\n  expected %r\n  actual   %r" % (what, expected, actual))

    def true(self, what, condition, detail=""):
        if not condition:
            self.messages.append("%s %s" % (what, detail))

    def report(self):
        for message in self.messages:
            print("FAIL " + message)
        return 1 if self.messages else 0


class Run:
    """What one program run left behind."""

    def __init__(self, directory, index, logged):
        def read(prefix):
            path = os.path.join(directory, "%s%d.TXT" % (prefix, index))
            if not os.path.exists(path):
                return None
            with open(path, "rb") as f:
                return f.read()
        self.stderr = read("E")
        self.stdout = read("O")
        status = read("S")
        self.status = status.decode("ascii", "replace") if status is not None else None
        self.log = read("L") if logged else None

    def error_lines(self):
        """The error stream after the two banner lines, split at CR LF."""
        return (self.stderr or b"").split(b"\r\n")[2:]


class DosSession:
    """One DOSBox session in its own folder, mounted as C:."""

    def __init__(self, work, tools):
        self.directory = work
        self.tools = tools
        self.lines = []
        self.runs = 0
        self.fossil_loaded = False
        self.logged = {}

    def install(self, program, name="SERCON.EXE"):
        shutil.copyfile(program, os.path.join(self.directory, name))

    def fossil(self, switch=""):
        self.lines.append(("FAKEFOS " + switch).strip())
        self.fossil_loaded = True

    def run(self, arguments, stdin=None, program="SERCON.EXE",
            close_stdout=False):
        index = self.runs
        self.runs += 1
        line = "RUN %sE%d.TXT S%d.TXT %s %s" % (
            "/C " if close_stdout else "", index, index, program, arguments)
        if stdin is not None:
            with open(os.path.join(self.directory, "I%d.TXT" % index), "wb") as f:
                f.write(stdin)
            line += " < I%d.TXT" % index
        line += " > O%d.TXT" % index
        self.lines.append(line)
        if self.fossil_loaded:
            self.lines.append("FAKEFOS /W > L%d.TXT" % index)
        self.logged[index] = self.fossil_loaded
        return index

    def start(self, settings=DOSBOX_CONFIG):
        for tool in ("RUN.COM", "FAKEFOS.COM"):
            shutil.copyfile(os.path.join(self.tools, tool), os.path.join(self.directory, tool))
        with open(os.path.join(self.directory, "T.BAT"), "wb") as f:
            f.write(b"".join(line.encode("ascii") + b"\r\n" for line in self.lines))
        config = os.path.join(self.directory, "dosbox.conf")
        with open(config, "w") as f:
            f.write(settings)
        environment = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                           HOME=self.directory)
        # CALL, so that control comes back from the batch file for "exit".
        command = ["dosbox", "-conf", config, "-c", 'mount c "%s"' % self.directory,
                   "-c", "c:", "-c", "CALL T.BAT", "-c", "exit"]
        with open(os.path.join(self.directory, "dosbox.log"), "wb") as log:
            subprocess.run(command, env=environment, stdout=log, stderr=subprocess.STDOUT,
                           stdin=subprocess.DEVNULL, timeout=DOSBOX_TIMEOUT, check=False)
        return [Run(self.directory, i, self.logged[i]) for i in range(self.runs)]


def expect_run(failures, name, run, status, messages, log=None):
    """Checks a run's exit status, its messages after the banner (the
    lines, each without its CR LF) and, where given, the driver's log."""
    failures.equal(name + ": status", run.status, status)
    failures.equal(name + ": messages", run.error_lines(), list(messages) + [b""])
    if log is not None:
        failures.equal(name + ": what the driver was asked", run.log, log)


def fresh_folder(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


# ---- the DOS program under DOSBox ----


def dos_session(options):
    """A fresh session with the DOS program installed as SERCON.EXE."""
    session = DosSession(fresh_folder(options.work), options.tools)
    session.install(options.dos_exe)
    return session


def case_arguments(options, failures):
    session = dos_session(options)
    usage_cases = ["com:0", "handle:0x1c", "com:1 com:2", "baud:1 baud:2", "com:10"]
    usage_runs = [session.run(arguments) for arguments in usage_cases]
    # The port number is 16-bit here: 65537 is COM1.  No driver is loaded,
    # and DOSBox's own serial BIOS does not answer as a FOSSIL driver does.
    no_fossil = session.run("com:65537", stdin=b"AT\r\n")
    runs = session.start()

    for arguments, index in zip(usage_cases, usage_runs):
        run = runs[index]
        what = "sercon " + arguments
        expect_run(failures, what, run, "1", DOS_USAGE)
        failures.true(what + ": banner first", (run.stderr or b"").startswith(DOS_BANNER), repr(run.stderr))
        failures.equal(what + ": standard output", run.stdout, b"")
    run = runs[no_fossil]
    expect_run(failures, "without a driver", run, "1",
               [b"Opening COM1...", b"Error opening com: No fossil installed"])
    failures.equal("without a driver: standard output", run.stdout, b"")


def case_exchange(options, failures):
    session = dos_session(options)
    session.fossil()
    long_line = b"AT+TEXT=" + b"0123456789" * 9  # more than a block write takes
    # More than the input buffer's 127: still one line, one CR, one answer.
    longer_line = b"AT+TEXT=" + b"9876543210" * 15 + b"\\^"
    exchange = session.run("com:2", stdin=b"AT\r\n  \r\n" + long_line + b"  \r\n"
                           + longer_line + b"\r\nATI\r\n")
    session.fossil()
    # baud: sets the speed, 8N1, with function 00h right after the set-up.
    dtr = session.run("baud:300", stdin=b"v`^ATZ\r\n")
    session.fossil()
    plain = session.run("commands:0", stdin=b"v`^~|\\ATZ  \r\n")
    session.fossil()
    sequences = session.run("commands:2", stdin=b"AT\\KZ\r\nv\\c\r\n")
    session.fossil()
    as_text = session.run("", stdin=b"A\\KB\\+\\c\r\n")
    session.fossil()
    rts = session.run("commands:2", stdin=b"AT\\+Z\r\n")
    session.fossil("/B")
    busy = session.run("commands:2 tx-timeout:300", stdin=b"AT\\KZ\r\n")
    session.fossil()
    ctrl_z = session.run("rx-timeout:100", stdin=b"AT\r\n\x1aATH\r\n")
    session.fossil()
    empty = session.run("", stdin=b"")
    session.fossil("/L")
    long_answer = session.run("rx-timeout:200", stdin=b"AT\r\n")
    session.fossil("/C")
    cut = session.run("rx-timeout:100", stdin=b"AT\r\nATI\r\n")
    runs = session.start()

    run = runs[exchange]
    expect_run(failures, "exchange", run, "0", [b"Opening COM2..."],
               b"[init 01]" + OPEN_LOG + b"AT\r" + long_line + b"\r"
               + longer_line.replace(b"\\", b"") + b"\rATI\r" + END_LOG)
    failures.equal("exchange: answers, with DOS line ends", run.stdout, b"OK\r\n" * 4)

    run = runs[dtr]
    failures.equal("DTR line: status", run.status, "0")
    failures.equal("DTR line: answer", run.stdout, b"OK\r\n")
    failures.equal("DTR line: what the device saw", run.log,
                   b"[init 00][line 43]" + OPEN_LOG + b"[DTR off][DTR on]ATZ\r"
                   + END_LOG)

    run = runs[plain]
    failures.equal("commands:0: status", run.status, "0")
    failures.equal("commands:0: every byte as text, no DTR change", run.log,
                   b"[init 00]" + OPEN_LOG + b"v`^~|\\ATZ\r" + END_LOG)

    # commands:2: the BREAK once the driver's status says the text has
    # gone; a line ended by \c sends no CR (and the device no answer).
    run = runs[sequences]
    failures.equal("commands:2: status", run.status, "0")
    failures.equal("commands:2: answer", run.stdout, b"OK\r\n")
    failures.equal("commands:2: what the device saw", run.log,
                   b"[init 00]" + OPEN_LOG + b"AT[status][break on][break off]Z\r"
                   b"[DTR off]" + END_LOG)
    run = runs[as_text]
    failures.equal("sequences under commands:1: status", run.status, "0")
    failures.equal("sequences under commands:1: plain text", run.log,
                   b"[init 00]" + OPEN_LOG + b"AKB+c\r" + END_LOG)
    # RTS, which the driver lacks, asks the driver for nothing; a BREAK
    # behind a busy line asks once for the room in its output buffer
    # (1Bh, which FAKEFOS claims but passes on unanswered), and then waits
    # one time-out in all.
    expect_run(failures, "RTS", runs[rts], "1",
               [b"Opening COM1...", b"Error sending to com: RTS not supported"],
               b"[init 00]" + OPEN_LOG + b"AT" + CLOSE_LOG)
    expect_run(failures, "BREAK behind a busy line", runs[busy], "1",
               [b"Opening COM1...", b"Error sending to com: TX Jam"],
               b"[init 00]" + OPEN_LOG + b"AT[function 1B]" + CLOSE_LOG)

    run = runs[ctrl_z]
    failures.equal("Ctrl-Z: status", run.status, "0")
    failures.equal("Ctrl-Z: answer", run.stdout, b"OK\r\n")
    failures.equal("Ctrl-Z: nothing after it is sent", run.log,
                   b"[init 00]" + OPEN_LOG + b"AT\r" + END_LOG)

    run = runs[empty]
    failures.equal("empty input: status", run.status, "0")
    failures.equal("empty input: opened and closed", run.log, b"[init 00]" + OPEN_LOG + END_LOG)

    # A full chunk of LF-ended lines grows by a CR a line on the way out,
    # past the end of the output buffer.
    run = runs[long_answer]
    failures.equal("long answer: status", run.status, "0")
    failures.equal("long answer: every line, in order, with DOS line ends", run.stdout,
                   (LONG_TEXT + b"\r\n") * LONG_LINES)

    # A CR at the end of one read and its LF in the next are one line end,
    # with no stray CR before it.
    run = runs[cut]
    failures.equal("CR LF cut between reads: status", run.status, "0")
    failures.equal("CR LF cut between reads: one line end each", run.stdout,
                   b"OK\r\n" * 2)


def case_line_settings(options, failures):
    # Each run: the driver's switch, the arguments, the status, the
    # report after "Opening COM1...", and what the driver was asked.
    opened = OPEN_LOG[len(b"[flow 02]"):]
    cases = [
        ("", "baud:9600", "0", [], b"[init 00][line E3][flow 02]" + opened),
        ("", "baud:9600 format:7e1 flow:NONE", "0", [],
         b"[init 00][line FA][flow F0]" + opened),
        ("", "flow:rtscts", "0", [], b"[init 00][flow F2]" + opened),
        ("", "flow:xonxoff baud:38400 format:8N2", "0", [],
         b"[init 00][line 27][flow F9]" + opened),
        # Mark parity and 110 bit/s only where the driver has 1Eh.
        ("/X", "baud:2400 format:7M1 flow:rtscts", "0", [],
         b"[init 00][ext line 00 0300 0205][flow F2]" + opened),
        ("/X", "baud:110", "0", [], b"[init 00][ext line 00 0000 0300][flow 02]"
         + opened),
        ("", "baud:9600 format:8M1", "1",
         [b"Error opening com: format 8M1 not supported"],
         b"[init 00]" + CLOSE_LOG),
        # A speed neither function can set is the driver's to keep.
        ("/X", "baud:57600", "0", [b"Speed 57600 left to the FOSSIL driver"],
         b"[init 00][flow 02]" + opened),
        ("", "baud:115200", "0", [b"Speed 115200 left to the FOSSIL driver"],
         b"[init 00][flow 02]" + opened),
        ("", "baud:0xE100", "0", [b"Speed 57600 left to the FOSSIL driver"],
         b"[init 00][flow 02]" + opened),
        ("/X", "baud:57600 format:8N1", "1",
         [b"Error opening com: format: needs a speed the FOSSIL driver can set"],
         b"[init 00]" + CLOSE_LOG),
        ("", "format:7E1", "1",
         [b"Error opening com: format: needs baud: under DOS"], b""),
    ]
    session = dos_session(options)
    runs = []
    for switch, arguments, _, _, _ in cases:
        session.fossil(switch)
        runs.append(session.run(arguments, stdin=b"AT\r\n"))
    results = session.start()
    for (switch, arguments, status, reports, log), index in zip(cases, runs):
        run = results[index]
        # A run that opened sends its line and closes; one that failed
        # sent nothing.
        expected = log + b"AT\r" + END_LOG if status == "0" else log
        expect_run(failures, "FAKEFOS %s, sercon %s" % (switch, arguments), run, status,
                   [b"Opening COM1..."] + reports, expected)


def case_answer_ends(options, failures):
    session = dos_session(options)
    session.fossil()
    # The device says OK to every line: end:OK ends each answer on it, and
    # as a fail: text it is a refusal of each, and the run goes on.
    ended = session.run("end:OK rx-timeout:5000", stdin=b"AT\r\nATI\r\n")
    session.fossil()
    refused = session.run("fail:OK", stdin=b"ATX\r\nATY\r\n")
    # "OK" as a prompt ends each answer before its line end, which is
    # kept for the next answer; the line comes out once all the same.
    session.fossil()
    prompted = session.run("prompt:OK", stdin=b"AT\r\nATI\r\n")
    empty = session.run("end:", stdin=b"AT\r\n")
    runs = session.start()

    run = runs[ended]
    failures.equal("end:OK: status", run.status, "0")
    failures.equal("end:OK: answers", run.stdout, b"OK\r\n" * 2)
    failures.equal("end:OK: what the device saw", run.log,
                   b"[init 00]" + OPEN_LOG + b"AT\rATI\r" + END_LOG)
    run = runs[refused]
    expect_run(failures, "fail:OK", run, "1",
               [b"Opening COM1...", b'Error from device: OK (to "ATX")',
                b'Error from device: OK (to "ATY")'])
    failures.equal("fail:OK: answers", run.stdout, b"OK\r\n" * 2)
    run = runs[prompted]
    failures.equal("prompt:OK: status", run.status, "0")
    failures.equal("prompt:OK: answers, each line once", run.stdout, b"OK\r\n" * 2)
    expect_run(failures, "end: without text", runs[empty], "1", DOS_USAGE)


def case_slow_device(options, failures):
    # Each reply comes just after the program has found nothing to read.
    session = dos_session(options)
    session.fossil("/S")
    ended = session.run("end:OK rx-timeout:20000", stdin=b"AT\r\nATI\r\n")
    session.fossil("/S")
    quiet = session.run("rx-timeout:300", stdin=b"AT\r\n")
    started = time.monotonic()
    runs = session.start()
    seconds = time.monotonic() - started

    run = runs[ended]
    failures.equal("end:OK: status", run.status, "0")
    failures.equal("end:OK: answers", run.stdout, b"OK\r\n" * 2)
    # Were the wait for the reply not cut short when it comes, the two
    # answers would take 40 s.
    failures.true("end:OK: each answer ends when its OK comes", seconds < 20,
                  "(%.1f s)" % seconds)
    run = runs[quiet]
    failures.equal("without end texts: the reply after one wait", run.stdout, b"OK\r\n")


def case_failures(options, failures):
    session = dos_session(options)
    session.fossil("/J")
    jam = session.run("tx-timeout:100", stdin=b"AT\r\nATI\r\n")
    # In this build 0 is the shortest wait, not none: a jam fails at once.
    session.fossil("/J")
    jam_at_once = session.run("tx-timeout:0", stdin=b"AT\r\n")
    session.fossil("/D")
    refused = session.run("", stdin=b"AT\r\n")
    session.fossil("/N")
    absent = session.run("com:3", stdin=b"AT\r\n")
    runs = session.start()

    # A jam: two offers, then the port is closed.
    expect_run(failures, "jammed", runs[jam], "1",
               [b"Opening COM1...", b"Error sending to com: TX Jam"],
               b"[init 00]" + OPEN_LOG + b"[jam][jam]" + CLOSE_LOG)
    failures.equal("jammed: standard output", runs[jam].stdout, b"")
    expect_run(failures, "jammed, tx-timeout:0", runs[jam_at_once], "1",
               [b"Opening COM1...", b"Error sending to com: TX Jam"],
               b"[init 00]" + OPEN_LOG + b"[jam][jam]" + CLOSE_LOG)

    # A refused DTR closes the port again.
    expect_run(failures, "DTR refused", runs[refused], "1",
               [b"Opening COM1...", b"Error opening com: Cannot switch DTR"],
               b"[init 00][flow 02][purge out][purge in][DTR on refused]"
               b"[purge out][purge in][DTR off refused][deinit]")

    # Without a driver nothing is asked after the initialisation.
    expect_run(failures, "no driver", runs[absent], "1",
               [b"Opening COM3...", b"Error opening com: No fossil installed"], b"[init 02]")


def case_output_errors(options, failures):
    # DOSBox's FAT images do not run full (a write past the last cluster
    # lands elsewhere and reports success), so the failure is a closed
    # standard output, which DOS refuses to write with "invalid handle".
    session = dos_session(options)
    session.fossil()
    closed = session.run("", stdin=b"AT\r\nATI\r\n", close_stdout=True)
    runs = session.start()

    # The run ends after the first answer.
    expect_run(failures, "closed output", runs[closed], "1",
               [b"Opening COM1...", b"Error writing output: Invalid handle"],
               b"[init 00]" + OPEN_LOG + b"AT\r" + CLOSE_LOG)


# ---- the one file ----

def case_bound_dosbox(options, failures):
    session = DosSession(fresh_folder(options.work), options.tools)
    session.install(options.bound_exe)
    usage = session.run("com:0")
    session.fossil()
    exchange = session.run("", stdin=b"AT\r\n")
    runs = session.start()

    run = runs[usage]
    expect_run(failures, "under DOS", run, "1", DOS_USAGE)
    failures.true("under DOS: the DOS build's banner", (run.stderr or b"").startswith(DOS_BANNER),
                  repr(run.stderr))
    run = runs[exchange]
    failures.equal("under DOS: exchange status", run.status, "0")
    failures.equal("under DOS: answer", run.stdout, b"OK\r\n")


def case_bound_wine(options, failures):
    os.makedirs(options.wineprefix, exist_ok=True)
    environment = dict(os.environ, WINEPREFIX=options.wineprefix, WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=")
    result = subprocess.run(["wine", options.bound_exe, "com:0"], env=environment,
                            stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=WINE_TIMEOUT, check=False)
    # Wine may say something of its own while it sets up a new prefix.
    start = result.stderr.find(WIN32_BANNER)
    failures.equal("under Windows: status", result.returncode, 1)
    failures.true("under Windows: the Windows build's banner", start >= 0, repr(result.stderr))
    if start >= 0:
        lines = result.stderr[start:].split(b"\r\n")
        failures.equal("under Windows: usage", lines[2:], WIN32_USAGE + [b""])
    failures.equal("under Windows: standard output", result.stdout, b"")


def case_bound_pe(options, failures):
    with open(options.bound_exe, "rb") as f:
        bound = f.read()
    with open(options.dos_exe, "rb") as f:
        stub = f.read()
    new_header = int.from_bytes(bound[0x3C:0x40], "little")
    failures.true("the DOS program is the stub", bound[:0x3C] == stub[:0x3C]
                  and bound[0x40:len(stub)] == stub[0x40:])
    failures.true("the PE header follows the stub", new_header >= len(stub), hex(new_header))
    failures.equal("PE signature", bound[new_header:new_header + 4], b"PE\0\0")

    objdump = subprocess.run(["objdump", "-p", options.bound_exe], capture_output=True, check=False)
    failures.equal("objdump -p status", objdump.returncode, 0)
    failures.true("objdump reads a PE32 image", b"pei-i386" in objdump.stdout, objdump.stderr)
    failures.true("objdump has no complaint", objdump.stderr == b"", objdump.stderr)

    if not options.pefile_python:
        print("note: no Python with pefile; only objdump read the file")
    else:
        script = ("import sys, pefile\n"
                  "pe = pefile.PE(sys.argv[1])\n"
                  "for warning in pe.get_warnings(): print('warning:', warning)\n"
                  "if pe.OPTIONAL_HEADER.CheckSum != pe.generate_checksum(): print('checksum')\n"
                  "if pe.OPTIONAL_HEADER.SizeOfHeaders > pe.sections[0].VirtualAddress: print('headers')\n")
        reader = subprocess.run([options.pefile_python, "-c", script, options.bound_exe],
                                capture_output=True, check=False)
        failures.equal("pefile status", reader.returncode, 0)
        failures.equal("pefile complaints", reader.stdout + reader.stderr, b"")


BINDER_PROGRAM = b"int main(void) { return 7; }\n"

PE_OFFSETS_SCRIPT = """
import sys, pefile
before, after = pefile.PE(sys.argv[1]), pefile.PE(sys.argv[2])
for warning in after.get_warnings(): print('warning:', warning)
if after.OPTIONAL_HEADER.CheckSum != after.generate_checksum(): print('checksum')
debug = before.OPTIONAL_HEADER.DATA_DIRECTORY[6].VirtualAddress
for old, new in zip(before.sections, after.sections):
    # The debug directory holds file offsets, so its section changes.
    if not old.contains_rva(debug) and old.get_data() != new.get_data():
        print('section moved wrong:', new.Name)
for old, new in zip(before.DIRECTORY_ENTRY_DEBUG, after.DIRECTORY_ENTRY_DEBUG):
    o, n = old.struct, new.struct
    data = after.__data__[n.PointerToRawData:n.PointerToRawData + n.SizeOfData]
    if data != after.get_data(n.AddressOfRawData, n.SizeOfData): print('debug data pointer')
    if data != before.get_data(o.AddressOfRawData, o.SizeOfData): print('debug data')
"""


def case_binder(options, failures):
    """The binder on a PE that has what the stripped sercon.exe lacks: a
    symbol table and a debug directory, both found by file offset."""
    work = fresh_folder(options.work)
    source = os.path.join(work, "program.c")
    plain = os.path.join(work, "plain.exe")
    bound = os.path.join(work, "bound.exe")
    with open(source, "wb") as f:
        f.write(BINDER_PROGRAM)
    subprocess.run([options.mingw_cc, "-g", "-Wl,--build-id", "-Wl,--section-alignment,0x8000",
                    "-o", plain, source], check=True)
    binder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "dos", "bind_stub.py")
    bind = subprocess.run([sys.executable, binder, options.dos_exe, plain, bound],
                          capture_output=True, check=False)
    failures.equal("binder status", (bind.returncode, bind.stderr), (0, b""))
    symbols = [subprocess.run(["objdump", "-t", path], capture_output=True, check=False).stdout
               .split(b"SYMBOL TABLE:")[-1] for path in (plain, bound)]
    failures.true("the symbol table moved with the sections", symbols[0] == symbols[1] and
                  len(symbols[0]) > 100)
    reader = subprocess.run([options.pefile_python, "-c", PE_OFFSETS_SCRIPT, plain, bound],
                            capture_output=True, check=False)
    failures.equal("pefile on the bound file", (reader.returncode, reader.stdout + reader.stderr),
                   (0, b""))

    # No room: the default 4 KB alignment leaves too little before the
    # first section, and the binder must say so rather than write a file.
    tight = os.path.join(work, "tight.exe")
    subprocess.run([options.mingw_cc, "-o", tight, source], check=True)
    refused = subprocess.run([sys.executable, binder, options.dos_exe, tight,
                              os.path.join(work, "none.exe")], capture_output=True, check=False)
    failures.equal("binder without room: status", refused.returncode, 1)
    failures.true("binder without room: reason", b"no room for the stub" in refused.stderr,
                  repr(refused.stderr))
    failures.true("binder without room: no file", not os.path.exists(os.path.join(work, "none.exe")))


# Each case with what it needs.
CASES = {
    "arguments": (case_arguments, "dosbox"),
    "exchange": (case_exchange, "dosbox"),
    "line_settings": (case_line_settings, "dosbox"),
    "failures": (case_failures, "dosbox"),
    "answer_ends": (case_answer_ends, "dosbox"),
    "slow_device": (case_slow_device, "dosbox"),
    "output_errors": (case_output_errors, "dosbox"),
    "one_file_under_dos": (case_bound_dosbox, "dosbox"),
    "one_file_under_windows": (case_bound_wine, "wine"),
    "one_file_as_pe": (case_bound_pe, "objdump"),
    "stub_binder": (case_binder, "binder"),
}


def add_dos_options(parser):
    parser.add_argument("--tools", help="the folder holding RUN.COM and FAKEFOS.COM")
    parser.add_argument("--dos-exe", help="the DOS program")
    parser.add_argument("--bound-exe", help="the one file")
    parser.add_argument("--wineprefix")
    parser.add_argument("--pefile-python", help="a Python with pefile")
    parser.add_argument("--mingw-cc", help="the mingw-w64 C compiler, for the binder case")


def main(cases, add_options):
    """Runs the case that the command line names, with the options that
    add_options puts on the parser beside the case and --work; --list
    prints each case with what it needs."""
    if sys.argv[1:] == ["--list"]:
        for name, (_, needs) in cases.items():
            print(name, needs)
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(cases))
    parser.add_argument("--work", required=True, help="a folder of this test's own")
    add_options(parser)
    options = parser.parse_args()
    if not VERSION:
        parser.error("SERCON_VERSION is not set (ctest sets it from CMakeLists.txt)")
    options.work = os.path.abspath(options.work)
    failures = Failures()
    cases[options.case][0](options, failures)
    return failures.report()


if __name__ == "__main__":
    sys.exit(main(CASES, add_dos_options))
