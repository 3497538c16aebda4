"""A small scripted RFC 2217 server, for what no real ser2net does: refuse
a setting, answer one otherwise, stay silent, or refuse TRANSMIT-BINARY.

It serves one connection on 127.0.0.1:`port`, in a thread: grants
SUPPRESS-GO-AHEAD, grants or refuses BINARY and the COM-PORT-OPTION,
answers each COM-PORT request by `answer(command, value)` (the value to
reply, or None for no reply), and plays `reply(line)` (bytes) for each
line of data it gets, as the device behind it would.  The data it got
(unescaped) is in `received`.  With `modem_state` (a byte) it notifies
that modem state once asked for the notifications; with `stall` it stops
reading at the first data byte, its receive buffer small, as a server
whose line is held off stops taking more.  `joined(command, value)` gives
device data to send before and after a reply, (before, after) or None,
in the same segment as the reply.  With `silent` it says nothing at all,
not even its telnet options.
"""

import socket
import threading

IAC, SB, SE, WILL, WONT, DO, DONT = 255, 250, 240, 251, 252, 253, 254


def echo(command, value):
    return value


class ScriptedServer:
    def __init__(self, answer=echo, binary=True, reply=None, com_port=True,
                 modem_state=None, stall=False, joined=None, silent=False):
        self.answer = answer
        self.joined = joined or (lambda command, value: None)
        self.silent = silent
        self.modem_state = modem_state
        self.stall = threading.Event() if stall else None
        self.binary = binary
        self.com_port = com_port
        self.reply = reply or (lambda line: b"")
        self.received = b""
        self.requests = []  # (command, value) in order
        self.connected = threading.Event()  # set once it has accepted
        self.listener = socket.socket()
        if stall:
            # The least the kernel allows: its window closes soon.
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    @property
    def address(self):
        return "127.0.0.1:%d" % self.port

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.stall:
            self.stall.set()
        self.listener.close()
        self.thread.join(timeout=30)

    def _escaped(self, data):
        data = data.replace(b"\xff", b"\xff\xff")
        if not self.binary:
            data = data.replace(b"\r", b"\r\0")
        return data

    def _send_data(self, connection, data):
        connection.sendall(self._escaped(data))

    def _serve(self):
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        self.connected.set()
        with connection:
            if self.silent:
                self._read(connection)
                return
            connection.sendall(bytes([IAC, DO if self.binary else DONT, 0,
                                      IAC, WILL if self.binary else WONT, 0,
                                      IAC, DO if self.com_port else DONT, 44,
                                      IAC, WILL, 3]))
            self._read(connection)

    def _read(self, connection):
        state, sub, line, after_cr = "data", b"", b"", False
        while True:
            try:
                chunk = connection.recv(4096)
            except OSError:
                return
            if not chunk:
                return
            for byte in chunk:
                if state == "data":
                    if self.stall and byte != IAC:
                        self.stall.wait(timeout=60)
                        return
                    if byte == IAC:
                        state = "iac"
                        continue
                    if byte == 0 and after_cr and not self.binary:
                        after_cr = False
                        continue
                    after_cr = byte == 13
                    self.received += bytes([byte])
                    line += bytes([byte])
                    if byte == 13:
                        self._send_data(connection, self.reply(line[:-1]))
                        line = b""
                elif state == "iac":
                    if byte == IAC:
                        self.received += b"\xff"
                        line += b"\xff"
                        state = "data"
                    elif byte == SB:
                        state, sub = "sub", b""
                    elif byte in (WILL, WONT, DO, DONT):
                        state = "option"
                    else:
                        state = "data"
                elif state == "option":
                    state = "data"
                elif state == "sub":
                    if byte == IAC:
                        state = "sub_iac"
                    else:
                        sub += bytes([byte])
                else:  # sub_iac
                    if byte == IAC:
                        sub += b"\xff"
                        state = "sub"
                        continue
                    state = "data"
                    if byte == SE and len(sub) >= 2 and sub[0] == 44:
                        self._answer(connection, sub[1], sub[2:])

    def _answer(self, connection, command, value):
        self.requests.append((command, value))
        replied = None if self.silent else self.answer(command, value)
        if replied is None:
            return
        before, after = self.joined(command, value) or (b"", b"")
        self._send_sub(connection, command + 100, replied,
                       self._escaped(before), self._escaped(after))
        if command == 11 and self.modem_state is not None:
            self._send_sub(connection, 107, bytes([self.modem_state]))

    def _send_sub(self, connection, command, value, before=b"", after=b""):
        body = bytes([44, command]) + value.replace(b"\xff", b"\xff\xff")
        connection.sendall(before + bytes([IAC, SB]) + body + bytes([IAC, SE])
                           + after)
