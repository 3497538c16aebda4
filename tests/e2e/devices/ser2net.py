"""Debian's ser2net (version 4) serving a pseudo-terminal device, for the
network-port tests.

The server runs with the modem-lines shim preloaded (tests/support/posix/
modem_lines.c), so that the pty has DTR, RTS, CTS, DSR and CD and the
test can read what the server set on it, in order, from `settings()`.
"""

import os
import shutil
import socket
import subprocess
import tempfile
import time

WAIT = 30


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on just now."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _listening(port):
    with open("/proc/net/tcp") as table:
        for row in table.readlines()[1:]:
            fields = row.split()
            if fields[3] == "0A" and int(fields[1].split(":")[1], 16) == port:
                return True
    return False


class Ser2net:
    """ser2net on 127.0.0.1:`port` serving `tty` ("telnet": an RFC 2217
    accepter; "raw": plain TCP) at 9600 8N1 with CLOCAL.  With `lag_ms`
    it waits that long before each read from the network, so that what
    the client sends in a row comes to it in one read.  With `chardelay`
    False it passes on what the tty gives at once instead of waiting a
    few character times (at least 1 ms) for more."""

    def __init__(self, tty, shim, mode="telnet", lag_ms=None, chardelay=True):
        if shutil.which("ser2net") is None:
            raise AssertionError("ser2net is not installed "
                                 "(scripts/install-deps.sh installs it)")
        self.port = free_port()
        self.dir = tempfile.TemporaryDirectory()
        self.log = os.path.join(self.dir.name, "lines.log")
        config = os.path.join(self.dir.name, "ser2net.yaml")
        accepter = ("telnet(rfc2217),tcp" if mode == "telnet" else "tcp")
        with open(config, "w") as out:
            out.write("%%YAML 1.1\n---\nconnection: &test\n"
                      "    accepter: %s,127.0.0.1,%d\n"
                      "    enable: on\n"
                      "    connector: serialdev,%s,9600n81,local\n"
                      % (accepter, self.port, tty))
            if not chardelay:
                out.write("    options:\n      chardelay: false\n")
        env = dict(os.environ, LD_PRELOAD=shim, MODEM_LINES_TTY=tty,
                   MODEM_LINES_LOG=self.log)
        if lag_ms is not None:
            env["MODEM_LINES_NET_LAG"] = str(lag_ms)
        self.process = subprocess.Popen(
            ["ser2net", "-n", "-d", "-c", config,
             "-P", os.path.join(self.dir.name, "pid")],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        end = time.monotonic() + WAIT
        while not _listening(self.port):
            if self.process.poll() is not None or time.monotonic() > end:
                if self.process.poll() is None:
                    self.process.kill()
                why = self.process.stderr.read().decode()
                self.stop()
                raise AssertionError("ser2net did not start: %s" % why)
            time.sleep(0.02)

    @property
    def address(self):
        return "127.0.0.1:%d" % self.port

    def events(self):
        """What the server set on the tty so far: (time.monotonic(), what)
        a line each."""
        try:
            with open(self.log) as log:
                rows = log.read().splitlines()
        except FileNotFoundError:
            return []
        return [(float(row.split(" ", 1)[0]), row.split(" ", 1)[1])
                for row in rows]

    def settings(self):
        """What the server set on the tty so far, a line each."""
        return [what for _, what in self.events()]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stderr.close()
        self.dir.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

