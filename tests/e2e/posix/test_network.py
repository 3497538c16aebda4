"""sercon on ports on the network: Debian's ser2net serving a pty device
(raw TCP and telnet with RFC 2217), and a scripted RFC 2217 server for
what no real server does."""

import os
import signal
import socket
import subprocess
import termios
import time
import unittest

import ptydevice
from ptydevice import (HANG_UP, Device, modem, run_sercon, wait_for,
                       wait_until_blocked_in)
from scripted_rfc2217 import ScriptedServer
from ser2net import Ser2net, free_port
from test_console import Console

SHIM = os.environ.get("SERCON_TEST_MODEM_LINES", "")
KINDS = (("rfc2217://", "telnet"), ("socket://", "raw"))


def steps_of(events, wanted):
    """The server's log as the device saw it: the data it wrote joined
    between the line changes named in `wanted`, each change a string."""
    steps, data = [], ""
    for what in events:
        if what.startswith("data "):
            data += what[5:]
            continue
        if what.split()[0] not in wanted:
            continue
        if data:
            steps.append(bytes.fromhex(data))
            data = ""
        steps.append(what)
    if data:
        steps.append(bytes.fromhex(data))
    return steps


def written(server):
    """What the server has written to its tty so far.  ser2net flushes the
    tty when a connection ends, which on a pty drops what the device has
    not read yet: a run that ends right after its last byte may leave the
    device without it, though it went out."""
    return b"".join(steps_of(server.settings(), ()))


def wait_written(server, data):
    """Waits until the server has passed `data` on to its tty: a busy
    ser2net may still be at it when sercon has ended."""
    wait_for(lambda: written(server) == data,
             what="the server to write %r to its tty" % data)


class Address:
    """A port on the network, where the console takes a device."""

    def __init__(self, path):
        self.path = path


def served(answer=None, mode="telnet", lag_ms=None, shim=SHIM):
    """A device and ser2net serving it; without the shim (shim="") the
    tty is a bare pty, with no modem lines."""
    device = Device(answer)
    try:
        return device, Ser2net(device.path, shim, mode, lag_ms)
    except BaseException:
        device.stop()
        raise


def last_report(run):
    return run.stderr.decode().splitlines()[-1]


class FullBacklog:
    """A listener that accepts nothing, its backlog full: the kernel answers
    no more connections, as a host that is down would not."""

    def __enter__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(0)
        self.port = self.listener.getsockname()[1]
        self.fillers = []
        for _ in range(4):
            filler = socket.socket()
            filler.setblocking(False)
            filler.connect_ex(("127.0.0.1", self.port))
            self.fillers.append(filler)
        time.sleep(0.2)
        return self

    def __exit__(self, *exc):
        for filler in self.fillers:
            filler.close()
        self.listener.close()


class Exchange(unittest.TestCase):
    def test_answers_with_end_texts_over_both_kinds(self):
        answers = modem({b"ATE": [b"ATE\r\r\nERROR\r\n"]})
        for prefix, mode in KINDS:
            with self.subTest(mode=mode):
                device, server = served(answers, mode)
                with device, server:
                    run = run_sercon([prefix + server.address, "end:OK",
                                      "fail:ERROR", "rx-timeout:5000"]
                                     + (["baud:9600"] if mode == "telnet" else []),
                                     b"AT\nATE\nATI\n", timeout=60)
                self.assertEqual(run.status, 1, run.stderr)
                self.assertEqual(run.stdout, b"AT\nOK\nATE\nERROR\nATI\nOK\n")
                self.assertTrue(run.stderr.endswith(
                    b'Error from device: ERROR (to "ATE")\n'), run.stderr)
                self.assertEqual(device.received, b"AT\rATE\rATI\r")

    def test_bytes_arrive_as_on_a_local_port(self):
        # IAC (0xFF), zero bytes and a CR NUL both ways: what a local pty
        # gives is what each kind of network port must give.
        sent = b"A\xff\xffB C\xff\n"
        answers = {b"A\xff\xffB C\xff":
                   [b"\xff\r\0x\0\r\n\xff\xff\xfe\r\n", 0.05, b"END\r\n"]}
        runs = {}
        with Device(ptydevice.answers(answers)) as local:
            runs["pty"] = run_sercon(["device:" + local.path, "commands:0",
                                      "end:END", "rx-timeout:5000"], sent)
            self.assertEqual(local.received, b"A\xff\xffB C\xff\r")
        for prefix, mode in KINDS:
            device, server = served(ptydevice.answers(answers), mode)
            with device, server:
                runs[mode] = run_sercon([prefix + server.address, "commands:0",
                                         "end:END", "rx-timeout:5000"], sent)
            self.assertEqual(device.received, b"A\xff\xffB C\xff\r", mode)
        self.assertEqual(runs["pty"].status, 0, runs["pty"].stderr)
        for mode in ("telnet", "raw"):
            self.assertEqual((runs[mode].status, runs[mode].stdout),
                             (0, runs["pty"].stdout), mode)


class LineSettings(unittest.TestCase):
    def test_speed_format_and_flow_reach_the_tty(self):
        for args, speed in ((["baud:19200"], 19200), ([], 57600),
                            (["baud:0"], 9600)):
            with self.subTest(args=args):
                device, server = served(modem())
                with device, server:
                    run = run_sercon(["rfc2217://" + server.address, "end:OK"]
                                     + args, b"AT\n")
                    settings = server.settings()
                self.assertEqual(run.status, 0, run.stderr)
                line = "line %d 8 N 1 none" % speed
                self.assertIn(line, settings)
                # What was set before the line went out is the speed
                # the device saw (ser2net's own settings come after).
                self.assertEqual(device.settings[0][4],
                                 getattr(termios, "B%d" % speed))

    # ser2net does what a read asks of the line before it writes the data
    # that came in the same read; a server that reads slower than sercon
    # sends gets a line change and the text before it in one read.
    LAGS = (None, 100)

    def test_dtr_and_rts_raised_at_open_and_dtr_edges_in_order(self):
        for lag in self.LAGS:
            with self.subTest(lag_ms=lag):
                device, server = served(modem(), lag_ms=lag)
                with device, server:
                    run = run_sercon(["rfc2217://" + server.address,
                                      "rx-timeout:200", "commands:1"],
                                     b"ATvX`^Y\n")
                    wait_written(server, b"ATXY\r")
                    settings = server.settings()
                self.assertEqual(run.status, 0, run.stderr)
                # The server's own log: the data it wrote to the tty and
                # the line changes, in the order it made them.
                wanted = ("dtr", "rts", "data")
                seen = [what for what in settings if what.split()[0] in wanted]
                up_at_open = seen[:2]
                self.assertEqual(sorted(up_at_open), ["dtr 1", "rts 1"])
                # The data may reach the tty in any pieces; joined between
                # the line changes, it is the text before, between and
                # after them.
                steps = steps_of(seen[2:], wanted)
                self.assertEqual(steps[:5],
                                 [b"AT", "dtr 0", b"X", "dtr 1", b"Y\r"])

    def test_rts_edges_and_break_in_order_with_the_text(self):
        for lag in self.LAGS:
            with self.subTest(lag_ms=lag):
                device, server = served(modem(), lag_ms=lag)
                with device, server:
                    run = run_sercon(["rfc2217://" + server.address,
                                      "commands:2", "rx-timeout:200"],
                                     b"A\\-B\\+C\\KD\n")
                    wait_written(server, b"ABCD\r")
                    settings = server.settings()
                self.assertEqual(run.status, 0, run.stderr)
                # RTS is raised at open; then the line's own changes.
                start = settings.index("rts 1") + 1
                self.assertEqual(
                    steps_of(settings[start:], ("rts", "break"))[:8],
                    [b"A", "rts 0", b"B", "rts 1", b"C", "break 1",
                     "break 0", b"D\r"])
        # How long the BREAK is held is the server's to time: ser2net
        # answers the request before it starts the BREAK.

    def test_console_commands_reach_the_line(self):
        # Ctrl-T and a key, typed at the console: each change in its place
        # among the keys, as the server made them.
        device, server = served()
        with device, server:
            console = Console(Address("rfc2217://" + server.address))
            try:
                console.type(b"A\x14dB\x14DC\x14rD\x14RE\x14bF")
                for news in (b"DTR low", b"DTR high", b"RTS low", b"RTS high",
                             b"BREAK sent"):
                    console.screen.wait_for(news + b"\r\n")
                wait_for(lambda: device.received == b"ABCDEF",
                         what="the keys at the device: %r" % device.received)
                console.type(b"\x1d")
                self.assertEqual(console.end(), 0, console.screen.data)
            finally:
                console.close()
            settings = server.settings()
        start = settings.index("rts 1") + 1
        self.assertEqual(
            steps_of(settings[start:], ("dtr", "rts", "break"))[:12],
            [b"A", "dtr 0", b"B", "dtr 1", b"C", "rts 0", b"D", "rts 1",
             b"E", "break 1", "break 0", b"F"])

    def test_rts_and_break_refused_where_they_have_no_meaning(self):
        cases = [("rfc2217://", "telnet", ["flow:rtscts"], b"A\\+B\n",
                  "RTS is under flow control", b"A"),
                 ("socket://", "raw", [], b"A\\-B\n",
                  "socket:// has no RTS line", b"A"),
                 ("socket://", "raw", [], b"A\\KB\n",
                  "socket:// has no BREAK", b"A")]
        for prefix, mode, args, line, reason, went in cases:
            with self.subTest(prefix=prefix, line=line):
                device, server = served(modem(), mode)
                url = prefix + server.address
                with device, server:
                    run = run_sercon([url, "commands:2", "rx-timeout:100"]
                                     + args, line)
                    # The text before it went, on the server's time.
                    wait_written(server, went)
                    sent = written(server)
                self.assertEqual(run.status, 1)
                self.assertEqual(run.stderr.decode().splitlines()[-1],
                                 "Error sending to %s: %s" % (url, reason))
                self.assertEqual(sent, went)

    def test_purged_at_open_and_at_close(self):
        device, server = served(modem())
        with device, server:
            run = run_sercon(["rfc2217://" + server.address, "end:OK"], b"AT\n")
            settings = server.settings()
        self.assertEqual(run.status, 0, run.stderr)
        flushes = [what for what in settings if what.startswith("flush")]
        # Both ways at open; only what came in at close, since what went
        # out had gone (ser2net flushes again when the connection ends).
        self.assertEqual(flushes[:2], ["flush 2", "flush 0"])

    def test_raw_socket_has_no_dtr_and_no_line_settings(self):
        device, server = served(modem(), "raw")
        url = "socket://" + server.address
        with device, server:
            run = run_sercon([url, "rx-timeout:100", "commands:1"],
                             b"AT^\nAT\n")
            wait_written(server, b"AT")
            refused = {argument: run_sercon([url, argument])
                       for argument in ("baud:9600", "format:7E1", "flow:none")}
            sent = written(server)
        self.assertEqual(run.status, 1)
        self.assertTrue(run.stderr.endswith(
            b"Error sending to %s: socket:// has no DTR line\n" % url.encode()),
            run.stderr)
        # No speed is claimed for it.
        self.assertIn(b"Opening %s...\n" % url.encode(), run.stderr)
        # As on a pty: the text before the caret went, the run ended.
        self.assertEqual(sent, b"AT")
        why = {"baud:9600": "no line speed", "format:7E1": "no data format",
               "flow:none": "no flow control"}
        for argument, done in refused.items():
            self.assertEqual(done.status, 1, argument)
            self.assertTrue(done.stderr.endswith(
                b'Error in argument "%s": socket:// has %s\n'
                % (argument.encode(), why[argument].encode())), done.stderr)


class FormatAndFlow(unittest.TestCase):
    """format: and flow: over RFC 2217: what ser2net sets on its tty, and
    what a server that will not set them gets."""

    def test_ser2net_sets_what_is_asked(self):
        cases = [("format:7E2", "flow:xonxoff", "line 57600 7 E 2 xonxoff"),
                 ("format:5o1", "flow:rtscts", "line 57600 5 O 1 rtscts"),
                 ("format:6N2", "flow:none", "line 57600 6 N 2 none"),
                 ("format:8N1", "flow:RTSCTS", "line 57600 8 N 1 rtscts")]
        for format_, flow, line in cases:
            with self.subTest(format=format_, flow=flow):
                device, server = served(modem())
                with device, server:
                    run = run_sercon(["rfc2217://" + server.address, format_,
                                      flow, "end:OK"], b"AT\n")
                    settings = server.settings()
                self.assertEqual((run.status, run.stdout), (0, b"AT\nOK\n"),
                                 run.stderr)
                self.assertIn(line, settings)

    def test_refused_setting_is_named(self):
        refuse_even = lambda command, value: (
            b"\x01" if (command, value) == (3, b"\x03") else value)
        cases = [
            (refuse_even, ["format:7E1"],
             "the server refused parity even (it answered otherwise)"),
            (lambda command, value: None if (command, value) == (5, b"\x10")
             else value, ["flow:rtscts"],
             "the server refused inbound flow control rtscts (no answer)"),
            (lambda command, value: b"\x01" if (command, value) == (5, b"\x03")
             else value, ["flow:rtscts"],
             "the server refused flow control rtscts (it answered otherwise)"),
        ]
        for answer, args, reason in cases:
            with self.subTest(args=args, reason=reason):
                with ScriptedServer(answer) as server:
                    url = "rfc2217://" + server.address
                    run = run_sercon([url, "tx-timeout:500"] + args, b"AT\n")
                self.assertEqual(run.status, 1)
                self.assertEqual(run.stderr.decode().splitlines()[-1],
                                 "Error opening %s: %s" % (url, reason))
                self.assertNotIn(b"AT", server.received)

    def test_format_that_does_not_exist_reaches_no_server(self):
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            listener.setblocking(False)
            url = "rfc2217://127.0.0.1:%d" % listener.getsockname()[1]
            for argument in ("format:9N1", "format:8X1", "format:8N3"):
                with self.subTest(argument=argument):
                    run = run_sercon([url, argument], b"AT\n")
                    self.assertEqual(run.status, 1)
                    self.assertIn(b'Error in argument "%s"' % argument.encode(),
                                  run.stderr)
                    with self.assertRaises(BlockingIOError):
                        listener.accept()

    def test_stalled_send_says_when_the_server_reports_cts_off(self):
        # The server stops taking data: its line is held off.  Only with
        # the CTS handshake, and CTS off in its last notification, does
        # the report name CTS.
        line = b"A" * 16384 + b"\n"
        hint = " (CTS is off; flow:none if the line has no CTS)"
        cases = [(0x20, "flow:rtscts", hint), (0x30, "flow:rtscts", ""),
                 (0x20, "flow:none", "")]
        for state, flow, more in cases:
            with self.subTest(state=state, flow=flow):
                with ScriptedServer(modem_state=state, stall=True) as server:
                    url = "rfc2217://" + server.address
                    run = run_sercon([url, flow, "commands:0",
                                      "tx-timeout:300"], line)
                self.assertEqual(run.status, 1)
                self.assertEqual(run.stderr.decode().splitlines()[-1],
                                 "Error sending to %s: Connection timed out%s"
                                 % (url, more))


class BarePty(unittest.TestCase):
    """ser2net serving a pty without the shim: the tty refuses the
    modem-line calls, and ser2net never answers DTR or RTS."""

    def test_session_goes_on_without_dtr_and_rts(self):
        for prefix, mode in KINDS:
            with self.subTest(mode=mode):
                device, server = served(modem(), mode, shim="")
                url = prefix + server.address
                with device, server:
                    run = run_sercon([url, "end:OK", "tx-timeout:10000"],
                                     b"AT\nATI\n")
                self.assertEqual((run.status, run.stdout),
                                 (0, b"AT\nOK\nATI\nOK\n"), run.stderr)
                notes = [line for line in run.stderr.decode().splitlines()
                         if line.startswith("Note: ")]
                self.assertEqual(notes, [] if mode == "raw" else [
                    "Note: the server refused DTR on and RTS on (no answer); "
                    "going on without them"])
                self.assertEqual(device.received, b"AT\rATI\r")
                self.assertLess(run.seconds, 8)

    def test_dtr_change_the_server_leaves_unanswered_fails_that_send(self):
        device, server = served(modem(), shim="")
        url = "rfc2217://" + server.address
        with device, server:
            # The time-out is the device's time to read the text before
            # ser2net flushes its tty at the end of the connection.
            run = run_sercon([url, "commands:1", "rx-timeout:100",
                              "tx-timeout:2000"], b"ATvX\nAT\n")
            wait_for(lambda: device.received == b"AT",
                     what="the text before the change")
        self.assertEqual(run.status, 1)
        self.assertEqual(last_report(run), "Error sending to %s: the server "
                         "refused DTR off (no answer)" % url)


class Signals(unittest.TestCase):
    """A signal in any phase of the open ends the run by that signal, and
    nothing is reported."""

    def end_by_signal(self, url, number, reached):
        sercon = subprocess.Popen([ptydevice.SERCON, url, "tx-timeout:30000"],
                                  stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        try:
            reached()
            wait_until_blocked_in(sercon, "poll")
            sercon.send_signal(number)
            _, stderr = sercon.communicate(b"AT\n", timeout=30)
        finally:
            if sercon.poll() is None:
                sercon.kill()
                sercon.wait()
        self.assertEqual(sercon.returncode, -number, stderr)
        self.assertNotIn(b"Error", stderr)

    def test_signal_while_connecting_negotiating_or_setting_up(self):
        for number in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(phase="connect", signal=number), \
                    FullBacklog() as backlog:
                self.end_by_signal("socket://127.0.0.1:%d" % backlog.port,
                                   number, lambda: None)
            with self.subTest(phase="negotiation", signal=number), \
                    ScriptedServer(silent=True) as server:
                self.end_by_signal("rfc2217://" + server.address, number,
                                   lambda: server.connected.wait(30))
            with self.subTest(phase="COM-PORT set-up", signal=number), \
                    ScriptedServer(answering(1, None)) as server:
                self.end_by_signal(
                    "rfc2217://" + server.address, number,
                    lambda: wait_for(lambda: server.requests,
                                     what="the speed request"))


class Failures(unittest.TestCase):
    def test_server_gone_mid_answer_is_a_hang_up(self):
        bye = {b"BYE": [b"BYE\r\r\nNO CARR", 0.3, HANG_UP]}
        for prefix, mode in KINDS:
            with self.subTest(mode=mode):
                device, server = served(modem(bye), mode)
                with device, server:
                    run = run_sercon([prefix + server.address,
                                      "rx-timeout:10000"], b"BYE\nAT\n")
                self.assertEqual(run.status, 1)
                self.assertEqual(run.stdout, b"BYE\nNO CARR\n")
                reports = run.stderr.decode().splitlines()[-2:]
                url = prefix + server.address
                self.assertEqual(reports, [
                    "Error reading from %s: connection closed" % url,
                    "Error sending to %s: connection closed" % url])
                self.assertLess(run.seconds, 8)

    def test_connection_that_cannot_be_made_names_the_host(self):
        port = free_port()
        # The report names the port once, by its URL; the reason is the
        # system's, or what is wrong with the name.
        cases = [
            (["rfc2217://127.0.0.1:%d" % port],
             "rfc2217://127.0.0.1:%d: Connection refused" % port),
            (["socket://[::1]:%d" % port], "socket://[::1]:%d: " % port),
            (["rfc2217://localhost:2000?logging=debug"],
             "rfc2217://localhost:2000?logging=debug: options (?...) are not "
             "supported"),
            (["socket://::1:80"],
             "socket://::1:80: an IPv6 address goes in brackets"),
            (["device:rfc2217://localhost"],
             "rfc2217://localhost: not host:port"),
            (["socket://no-such-host.invalid:7"],
             "socket://no-such-host.invalid:7: "),
        ]
        for args, report in cases:
            with self.subTest(args=args):
                run = run_sercon(args, b"AT\n")
                self.assertEqual(run.status, 1)
                last = run.stderr.decode().splitlines()[-1]
                self.assertTrue(last.startswith("Error opening " + report),
                                last)
                self.assertEqual(last.count(args[0].split("//")[1]), 1, last)

    def test_connect_times_out_after_tx_timeout(self):
        with FullBacklog() as backlog:
            run = run_sercon(["socket://127.0.0.1:%d" % backlog.port,
                              "tx-timeout:300"], b"AT\n")
        self.assertEqual(run.status, 1)
        self.assertTrue(run.stderr.endswith(
            b"Error opening socket://127.0.0.1:%d: Connection timed out\n"
            % backlog.port), run.stderr)

    def test_port_number_outside_1_to_65535_is_refused_by_name(self):
        # Read as a decimal number before any look-up: 99999 would reach
        # port 34463, "telnet" the telnet service.
        cases = [("0", "port not 1 to 65535"),
                 ("65536", "port not 1 to 65535"),
                 ("99999", "port not 1 to 65535"),
                 ("123456789012345678901", "port not 1 to 65535"),
                 ("0x10", "port must be a number"),
                 ("-1", "port must be a number"),
                 ("4000/x", "port must be a number"),
                 ("telnet", "port must be a number"),
                 ("", "not host:port")]
        for prefix in ("socket://", "rfc2217://"):
            for port, reason in cases:
                url = "%s127.0.0.1:%s" % (prefix, port)
                with self.subTest(url=url):
                    run = run_sercon([url], b"AT\n")
                    self.assertEqual(run.status, 1)
                    self.assertEqual(last_report(run),
                                     "Error opening %s: %s" % (url, reason))

    def test_port_numbers_at_the_ends_of_the_range_are_the_ports_named(self):
        # Where the test may listen on the port, the connection comes
        # there; elsewhere the system's own answer comes back.
        for port in (1, 65535):
            with self.subTest(port=port), socket.socket() as listener:
                listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                try:
                    listener.bind(("127.0.0.1", port))
                    listener.listen(1)
                except OSError:
                    listener.close()
                    listener = None
                run = run_sercon(["socket://127.0.0.1:%d" % port,
                                  "rx-timeout:100", "tx-timeout:2000"], b"AT\n")
                if listener is None:
                    self.assertNotIn(b"port not", run.stderr)
                    self.assertNotIn(b"must be a number", run.stderr)
                    continue
                listener.settimeout(5)
                connection, _ = listener.accept()
                with connection:
                    self.assertEqual(connection.recv(16), b"AT\r")
                self.assertEqual(run.status, 0, run.stderr)


def answering(command_wanted, value):
    """An answer that says `value` to one command and echoes the rest."""
    return lambda command, asked: value if command == command_wanted else asked


class ScriptedServers(unittest.TestCase):
    def test_refused_setting_is_named(self):
        cases = [
            ("speed changed", answering(1, b"\0\0\x25\x80"),
             "the server refused speed 57600 (it answered otherwise)"),
            ("parity ignored", answering(3, None),
             "the server refused parity none (no answer)"),
        ]
        for what, answer, reason in cases:
            with self.subTest(what=what):
                with ScriptedServer(answer) as server:
                    url = "rfc2217://" + server.address
                    run = run_sercon([url, "tx-timeout:500"], b"AT\n")
                self.assertEqual(run.status, 1)
                self.assertTrue(run.stderr.endswith(
                    ("Error opening %s: %s\n" % (url, reason)).encode()),
                    run.stderr)
                self.assertNotIn(b"AT", server.received)

    def test_silence_before_a_line_change_is_named_for_the_change(self):
        # After data, a change waits for the answer to a question first.
        def silent(command, value):
            return None if (command, value) == (5, b"\x07") else value
        with ScriptedServer(silent) as server:
            url = "rfc2217://" + server.address
            run = run_sercon([url, "tx-timeout:500", "commands:1"],
                             b"ATvX\n")
        self.assertEqual(run.status, 1)
        self.assertTrue(run.stderr.endswith(
            ("Error sending to %s: the server refused DTR off (no answer)\n"
             % url).encode()), run.stderr)
        self.assertEqual(server.received, b"AT")
        self.assertNotIn((5, b"\x09"), server.requests)

    def test_dtr_or_rts_not_raised_at_open_is_a_notice(self):
        # The session goes on: the line works without them.  The answers
        # are awaited together, briefly, not tx-timeout each.
        dtr_kept = lambda command, value: (
            b"\x09" if (command, value) == (5, b"\x08") else value)
        rts_silent = lambda command, value: (
            None if (command, value) == (5, b"\x0b") else value)
        both_silent = lambda command, value: (
            None if (command, value) in ((5, b"\x08"), (5, b"\x0b")) else value)
        mixed = lambda command, value: rts_silent(command,
                                                  dtr_kept(command, value))
        cases = [
            (dtr_kept, "the server refused DTR on (it answered otherwise); "
             "going on without it"),
            (rts_silent, "the server refused RTS on (no answer); going on "
             "without it"),
            (both_silent, "the server refused DTR on and RTS on (no answer); "
             "going on without them"),
            (mixed, "the server refused DTR on (it answered otherwise) and "
             "RTS on (no answer); going on without them"),
        ]
        for answer, notice in cases:
            with self.subTest(notice=notice):
                with ScriptedServer(answer, reply=lambda line: b"OK\r\n") \
                        as server:
                    url = "rfc2217://" + server.address
                    run = run_sercon([url, "end:OK", "tx-timeout:10000"],
                                     b"AT\n")
                self.assertEqual((run.status, run.stdout), (0, b"OK\n"),
                                 run.stderr)
                self.assertEqual(run.stderr.decode().splitlines()[-1],
                                 "Note: " + notice)
                self.assertEqual(server.received, b"AT\r")
                self.assertLess(run.seconds, 8)

    def test_data_joined_with_a_reply_is_the_devices_after_the_purge(self):
        # What the server sends in the same segment as its reply: before
        # the open's purge it is purged; after it, and around any other
        # reply once the port is open, it is the device's and printed.
        purge, question = (12, b"\x03"), (5, b"\x07")
        cases = [(purge, (b"OLD\r\n", b"NEW\r\n"), b"AT\n", b"NEW\nOK\n"),
                 (purge, (b"", b"\xff\r\n"), b"AT\n", b"\xff\nOK\n"),
                 (question, (b"ONE\r\n", b"TWO\r\n"), b"ATvB\n",
                  b"ONE\nTWO\nOK\n")]
        for request, (before, after), lines, printed in cases:
            with self.subTest(request=request, after=after):
                joined = lambda command, value, request=request: (
                    (before, after) if (command, value) == request else None)
                with ScriptedServer(joined=joined,
                                    reply=lambda line: b"OK\r\n") as server:
                    run = run_sercon(["rfc2217://" + server.address,
                                      "commands:1", "rx-timeout:300"], lines)
                self.assertEqual((run.status, run.stdout), (0, printed),
                                 run.stderr)

    def test_no_com_port_option(self):
        with ScriptedServer(com_port=False) as server:
            url = "rfc2217://" + server.address
            run = run_sercon([url], b"AT\n")
        self.assertEqual(run.status, 1)
        self.assertTrue(run.stderr.endswith(
            b"Error opening %s: the server refused the COM-PORT-OPTION "
            b"(not an RFC 2217 server)\n" % url.encode()), run.stderr)

    def test_server_without_binary_gets_cr_nul_and_loses_no_zero_byte(self):
        replies = {b"AT": b"AT\r\r\nOK\r\n", b"Z": b"\0Z\r\0\0\r\nOK\r\n"}
        with ScriptedServer(binary=False,
                            reply=lambda line: replies.get(line, b"")) as server:
            run = run_sercon(["rfc2217://" + server.address, "end:OK",
                              "commands:0"], b"AT\nZ\n")
        self.assertEqual(run.status, 0, run.stderr)
        # The server undid the CR NUL it got: the device saw plain CRs.
        self.assertEqual(server.received, b"AT\rZ\r")
        # The CR NUL it sent became a CR again; the NULs after it were
        # the device's own and are kept.
        self.assertEqual(run.stdout, b"AT\nOK\n\0Z\n\0\0\nOK\n")


if __name__ == "__main__":
    ptydevice.main()
