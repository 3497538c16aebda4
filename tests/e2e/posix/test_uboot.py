"""A whole U-Boot session from a script: Debian's U-Boot for QEMU (qemu_arm64
on qemu-system-aarch64, qemu-riscv64 in M-mode on qemu-system-riscv64),
its serial port on a host pty.  sercon stops autoboot, runs commands, and
uploads by XMODEM and YMODEM, each image checked by U-Boot's crc32.

QEMU drops what the serial port writes before the pty is opened, so it
starts paused and runs ("cont" on its monitor) once sercon holds the port."""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import zlib

import ptydevice
from ptydevice import wait_for, wait_until_blocked_in
from receivers import holds_open
from test_console import Console

BOARDS = {
    "arm64": ("qemu-system-aarch64",
              ["-M", "virt", "-cpu", "cortex-a57"],
              "/usr/lib/u-boot/qemu_arm64/u-boot.bin"),
    "riscv64": ("qemu-system-riscv64", ["-M", "virt"],
                "/usr/lib/u-boot/qemu-riscv64/u-boot.bin"),
}

# U-Boot's prompt at the start of a line: crc32 prints "==> " in mid-line.
PROMPT = "prompt:\n=> "
STOP = ["await:Hit any key to stop autoboot", "reply: "]


def have_board(name):
    program, _, firmware = BOARDS[name]
    return shutil.which(program) is not None and os.path.exists(firmware)


class Board:
    """U-Boot in a paused QEMU guest; `path` is its serial port's pty."""

    def __init__(self, name):
        program, machine, firmware = BOARDS[name]
        self.folder = tempfile.mkdtemp(prefix="sercon-uboot-")
        self.monitor = os.path.join(self.folder, "monitor")
        self.qemu = subprocess.Popen(
            [program] + machine + ["-m", "256", "-bios", firmware,
             "-display", "none", "-nodefaults", "-serial", "pty",
             "-monitor", "unix:%s,server,nowait" % self.monitor, "-S"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT)
        line = self.qemu.stdout.readline().decode()
        found = re.search(r"(/dev/pts/\d+)", line)
        if not found:
            self.stop()
            raise AssertionError("QEMU named no pty: %r" % line)
        self.path = found.group(1)
        wait_for(lambda: os.path.exists(self.monitor), what="QEMU's monitor")

    def cont(self):
        with socket.socket(socket.AF_UNIX) as monitor:
            monitor.connect(self.monitor)
            monitor.sendall(b"cont\n")
            time.sleep(0.2)

    def stop(self):
        self.qemu.kill()
        self.qemu.wait()
        self.qemu.stdout.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def session(board, arguments, script, start=False, timeout=600):
    """sercon on the board's port with `script`; with `start` the guest
    runs once sercon holds the port."""
    process = subprocess.Popen(
        [ptydevice.SERCON, "device:" + board.path, "baud:115200",
         "commands:0"] + arguments,
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if start:
        wait_for(lambda: holds_open(process.pid, board.path),
                 what="sercon to open the port")
        # The open empties the port; the guest runs once that is done.
        wait_until_blocked_in(process, "poll")
        board.cont()
    out, err = process.communicate(script, timeout=timeout)
    return ptydevice.Run(process.returncode, out, err, 0)


def answers(stdout):
    """The answers in order, each as (the line it begins with, U-Boot's
    echo of the command, and the rest)."""
    found = []
    for answer in stdout.split(b"\n=> \n"):
        first, _, rest = answer.partition(b"\n")
        found.append((first, rest))
    return found


def answer_to(found, line):
    """The rest of the first answer to `line` left in `found`, which it and
    those before it leave."""
    while found:
        first, rest = found.pop(0)
        if first == line:
            return rest
    raise AssertionError("no answer to %r" % line)


def crc_shown(answer):
    found = re.search(rb"==> ([0-9a-f]{8})", answer)
    return found.group(1).decode() if found else None


class UBootSession:
    """One board's whole session, with images uploaded and checked."""

    board_name = None
    big_upload = False

    @classmethod
    def setUpClass(cls):
        if not have_board(cls.board_name):
            raise unittest.SkipTest("needs %s and U-Boot for it"
                                    % BOARDS[cls.board_name][0])
        cls.folder = tempfile.mkdtemp(prefix="sercon-uboot-images-")
        cls.board = Board(cls.board_name)

    @classmethod
    def tearDownClass(cls):
        cls.board.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def image(self, name, size):
        path = os.path.join(self.folder, name)
        data = os.urandom(size)
        with open(path, "wb") as out:
            out.write(data)
        return path, "%08x" % zlib.crc32(data)

    def test_session(self):
        small, small_crc = self.image("small.bin", 64 * 1024)
        uploads = [("xmodem", "loadx", small, 64 * 1024, small_crc),
                   ("ymodem", "loady", small, 64 * 1024, small_crc)]
        if self.big_upload:
            big, big_crc = self.image("big.bin", 1024 * 1024)
            uploads.append(("ymodem", "loady", big, 1024 * 1024, big_crc))
        script = b"version\nprintenv bootdelay\nno_such_command\nprintenv board\n"
        for protocol, command, path, size, _ in uploads:
            script += ("@%s %s %s ${loadaddr}\ncrc32 ${loadaddr} %x\n"
                       % (protocol, path, command, size)).encode()
        # The words of a U-Boot script go as text: v ^ ~ | ` \ included.
        script += b"setenv note 'v^~|`\\x'\nprintenv note\n"
        run = session(self.board,
                      STOP + [PROMPT, "fail:Unknown command", "upload:@"],
                      script, start=True)
        got = answers(run.stdout)
        # One failure, named for its own line; every other answer its own.
        self.assertEqual(run.status, 1, run.stderr)
        errors = [l for l in run.stderr.split(b"\n") if l.startswith(b"Error")]
        self.assertEqual(errors, [b"Error from device: Unknown command "
                                  b"'no_such_command' - try 'help' "
                                  b"(to \"no_such_command\")"], run.stderr)
        self.assertIn(b"U-Boot 20", answer_to(got, b"version"))
        self.assertEqual(answer_to(got, b"printenv bootdelay"), b"bootdelay=2")
        self.assertIn(b"Unknown command", answer_to(got, b"no_such_command"))
        self.assertTrue(answer_to(got, b"printenv board").startswith(b"board=qemu-"))
        for protocol, command, _, size, crc in uploads:
            with self.subTest(protocol=protocol, size=size):
                answer = answer_to(got, ("%s ${loadaddr}" % command).encode())
                self.assertIn(("Total Size      = 0x%08x = %d Bytes"
                               % (size, size)).encode(), answer)
                shown = crc_shown(answer_to(
                    got, ("crc32 ${loadaddr} %x" % size).encode()))
                self.assertEqual(shown, crc)
        # U-Boot echoes the line as it came; its own quoting then takes
        # the backslash.
        self.assertEqual(answer_to(got, b"setenv note 'v^~|`\\x'"), b"")
        self.assertEqual(answer_to(got, b"printenv note"), b"note=v^~|`x")

        # A file that cannot be read ends the session before its command
        # goes; U-Boot is still at its prompt for the next session.
        missing = os.path.join(self.folder, "missing.bin")
        run = session(self.board, [PROMPT, "upload:@"],
                      ("@ymodem %s loady\nversion\n" % missing).encode())
        self.assertEqual(run.status, 1)
        self.assertTrue(run.stderr.endswith(
            ("Error uploading %s: No such file or directory\n"
             % missing).encode()), run.stderr)
        self.assertEqual(run.stdout, b"")
        run = session(self.board, [PROMPT], b"version\n")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertTrue(run.stdout.startswith(b"version\nU-Boot 20"), run.stdout)


class Arm64(UBootSession, unittest.TestCase):
    board_name = "arm64"
    big_upload = True

    def test_uploads_at_the_console(self):
        # After the session above: U-Boot waits at its prompt.  loady
        # typed, then Ctrl-T y and the file's name; then one abandoned
        # with Ctrl-C, after which U-Boot takes commands again.
        small, small_crc = self.image("typed.bin", 16 * 1024)
        big, _ = self.image("abandoned.bin", 8 * 1024 * 1024)
        c = Console(self.board, ("baud:115200",))
        self.addCleanup(c.close)
        c.type(b"loady ${loadaddr}\r")
        c.screen.wait_for(b"## Ready for binary (ymodem)")
        c.type(b"\x14y" + small.encode() + b"\r")
        c.screen.wait_for(b"Upload done\r\n", seconds=300)
        c.screen.wait_for(b"Total Size      = 0x00004000 = 16384 Bytes")
        c.type(b"crc32 ${loadaddr} 4000\r")
        c.screen.wait_for(("==> %s" % small_crc).encode(), seconds=60)

        c.type(b"loady ${loadaddr}\r")
        self.assertTrue(c.screen.wait_until(
            lambda data: data.count(b"## Ready for binary (ymodem)") == 2, 60))
        c.type(b"\x14y" + big.encode() + b"\r")
        c.screen.wait_for(b" of 8388608 bytes", seconds=120)
        c.type(b"\x03")
        error = ("Error uploading %s: abandoned\r\n" % big).encode()
        c.screen.wait_for(error, seconds=60)
        self.assertTrue(c.screen.wait_until(
            lambda data: re.search(rb"abandoned\r\n.*download aborted\r\n=> $",
                                   data, re.S), 60), c.screen.data)
        c.type(b"version\r")
        c.screen.wait_for(b"=> version\r\nU-Boot 20", seconds=60)
        c.type(b"\x1d")
        self.assertEqual(c.end(), 1, c.screen.data)


class Riscv64(UBootSession, unittest.TestCase):
    board_name = "riscv64"


if __name__ == "__main__":
    ptydevice.main()
