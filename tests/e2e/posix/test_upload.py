"""Uploads by XMODEM and YMODEM: the real program sending to lrzsz's rx and
rb on a pty, each file compared byte for byte, and to a scripted receiver
for the faults."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import ptydevice
from ptydevice import run_sercon, wait_for, wait_until_blocked_in
from receivers import CAN, PtyPair, ScriptedReceiver, holds_open

HAVE_LRZSZ = shutil.which("rx") and shutil.which("rb")


def upload_to_lrzsz(folder, request, receiver, data, extra=()):
    """Runs sercon with the request line on one pty and lrzsz's receiver on
    the far side, started once sercon holds the port (what comes before
    is purged at the open); returns sercon's run, the receiver's exit
    status and the bytes that crossed to it."""
    name = os.path.join(folder, "image.bin")
    with open(name, "wb") as out:
        out.write(data)
    taken = os.path.join(folder, "taken")
    os.mkdir(taken)
    pair = PtyPair()
    try:
        process = subprocess.Popen(
            [ptydevice.SERCON, "device:" + pair.path, "upload:@"] + list(extra),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        wait_for(lambda: holds_open(process.pid, pair.path),
                 what="sercon to open the port")
        # Past the open, which empties the port: waiting for its line.
        wait_until_blocked_in(process, "pipe_read")
        receiver = pair.start_receiver(receiver, taken)
        out, err = process.communicate(
            ("@%s %s\n" % (request, name)).encode(), timeout=120)
        status = receiver.wait(60)
        run = ptydevice.Run(process.returncode, out, err, 0)
        return run, status, pair.sent, taken
    finally:
        pair.stop()


@unittest.skipUnless(HAVE_LRZSZ, "needs lrzsz's rx and rb")
class ToLrzsz(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="sercon-upload-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_each_protocol_delivers_the_file(self):
        # The receiver chooses the check (rx: NAK for a checksum, -c: "C"
        # for CRCs; rb always CRCs), the request the block size; the bytes
        # that crossed show which blocks went: header, number and its
        # complement, the data, one or two check bytes.
        data = os.urandom(3000)
        cases = [
            # request, receiver, bytes in each block, blocks, YMODEM
            ("xmodem", ["rx", "-c", "got.bin"], 1029, 3, False),
            ("xmodem-128", ["rx", "-c", "got.bin"], 133, 24, False),
            ("xmodem", ["rx", "got.bin"], 132, 24, False),
            ("xmodem-128", ["rx", "got.bin"], 132, 24, False),
            ("ymodem", ["rb"], 1029, 3, True),
            ("ymodem-128", ["rb"], 133, 24, True),
        ]
        for request, receiver, block, blocks, ymodem in cases:
            with self.subTest(request=request, receiver=receiver):
                folder = tempfile.mkdtemp(dir=self.folder)
                run, status, sent, taken = upload_to_lrzsz(
                    folder, request, receiver, data)
                self.assertEqual(run.status, 0, run.stderr)
                self.assertEqual(status, 0)
                name = "image.bin" if ymodem else "got.bin"
                with open(os.path.join(taken, name), "rb") as got:
                    got = got.read()
                # XMODEM has no size: the last block is padded with ^Z.
                self.assertEqual(got[:len(data)], data)
                self.assertEqual(got[len(data):],
                                 b"" if ymodem else b"\x1a" * (len(got) - len(data)))
                # Headers: the name and size, and the empty closing one.
                headers = 2 * 133 if ymodem else 0
                self.assertGreaterEqual(sent, blocks * block + headers + 1)
                self.assertLess(sent, (blocks + 1) * block + headers + 3)

    def test_a_last_block_that_fits_128_bytes_goes_small(self):
        data = os.urandom(1024 + 100)
        run, status, sent, taken = upload_to_lrzsz(
            self.folder, "ymodem", ["rb"], data)
        self.assertEqual((run.status, status), (0, 0), run.stderr)
        with open(os.path.join(taken, "image.bin"), "rb") as got:
            self.assertEqual(got.read(), data)
        # Header, a 1024-byte block, a 128-byte one, EOTs, closing header.
        self.assertLess(sent, 133 + 1029 + 133 + 2 + 133 + 3)

    def test_an_empty_file_and_a_megabyte(self):
        for data in (b"", os.urandom(1 << 20)):
            with self.subTest(size=len(data)):
                folder = tempfile.mkdtemp(dir=self.folder)
                run, status, _, taken = upload_to_lrzsz(
                    folder, "ymodem", ["rb"], data)
                self.assertEqual((run.status, status), (0, 0), run.stderr)
                with open(os.path.join(taken, "image.bin"), "rb") as got:
                    self.assertEqual(got.read(), data)


def run_to_receiver(receiver, lines, extra=(), data=None, folder=None):
    """sercon with `lines` against the scripted receiver; the file is
    `folder`/image.bin."""
    return run_sercon(["device:" + receiver.path, "upload:@"] + list(extra),
                      lines, timeout=120)


class Faults(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="sercon-upload-")
        self.name = os.path.join(self.folder, "image.bin")
        self.data = os.urandom(5000)
        with open(self.name, "wb") as out:
            out.write(self.data)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def lines(self, request="xmodem"):
        # The line after the upload must never go: the session ends.
        return ("@%s %s\nAFTER\n" % (request, self.name)).encode()

    def test_each_fault_is_named_and_ends_the_session(self):
        # rx-timeout bounds each answer's wait: the start gets six.
        cases = [
            ("silent", "the receiver did not start", False),
            (("cancel", 2), "cancelled by the receiver", False),
            (("refuse", 3), "the receiver refused a block too often", True),
            (("quiet", 2), "the receiver went quiet", True),
        ]
        for fault, what, told_to_stop in cases:
            with self.subTest(fault=fault):
                with ScriptedReceiver(fault) as receiver:
                    run = run_to_receiver(receiver, self.lines(),
                                          ["rx-timeout:500"])
                    time.sleep(0.2)
                self.assertEqual(run.status, 1)
                self.assertTrue(run.stderr.endswith(
                    ("Error uploading %s: %s\n" % (self.name, what)).encode()),
                    run.stderr)
                self.assertNotIn(b"AFTER", receiver.received)
                # A receiver that is still there is told to stop; one that
                # cancelled needs no CAN.
                self.assertEqual(receiver.received.endswith(bytes([CAN]) * 8),
                                 told_to_stop)
                if fault == ("refuse", 3):
                    self.assertEqual([n for n, _ in receiver.blocks].count(3), 10)

    def test_a_file_that_cannot_be_read_is_found_before_anything_goes(self):
        missing = os.path.join(self.folder, "missing.bin")
        cases = [(missing, "No such file or directory"),
                 (self.folder, "Is a directory")]
        for name, why in cases:
            with self.subTest(name=name):
                with ScriptedReceiver() as receiver:
                    run = run_to_receiver(
                        receiver, ("@ymodem %s loady\nAFTER\n" % name).encode())
                self.assertEqual(run.status, 1)
                self.assertTrue(run.stderr.endswith(
                    ("Error uploading %s: %s\n" % (name, why)).encode()),
                    run.stderr)
                self.assertEqual(receiver.received, b"")

    def test_a_request_without_protocol_or_file_is_refused(self):
        for line in (b"@zmodem x.bin", b"@xmodem", b"@ "):
            with self.subTest(line=line):
                with ScriptedReceiver("silent") as receiver:
                    run = run_to_receiver(receiver, line + b"\nAFTER\n")
                self.assertEqual(run.status, 1)
                self.assertTrue(run.stderr.endswith(
                    b"Error uploading " + line.rstrip() +
                    b": not xmodem, xmodem-128, ymodem or ymodem-128 and a file\n"),
                    run.stderr)
                self.assertEqual(receiver.received, b"")

    def test_the_command_goes_first_and_its_answer_frames_the_upload(self):
        # As a boot loader: the command echoed with its banner before the
        # start, the total and the prompt after the end; the script's
        # words with v ^ ~ | ` \ go as text in the same session.
        with ScriptedReceiver(
                before_start=b"loadx 0x100\r\n## Ready for binary\r\n",
                after_end=b"## Total Size = 5120\r\n=> ") as receiver:
            run = run_sercon(
                ["device:" + receiver.path, "upload:@", "commands:0",
                 "prompt:=> ", "rx-timeout:3000"],
                ("@xmodem %s loadx 0x100\n" % self.name).encode(),
                timeout=120)
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(receiver.data[:len(self.data)], self.data)
        self.assertTrue(receiver.received.startswith(b"loadx 0x100\r\x02\x01\xfe"))
        self.assertEqual(run.stdout, b"loadx 0x100\n## Ready for binary\n"
                                     b"## Total Size = 5120\n=> \n")

    def test_a_checksum_receiver_gets_small_blocks(self):
        with ScriptedReceiver(start=b"\x15") as receiver:
            run = run_to_receiver(receiver, self.lines("xmodem")[:-6])
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual({len(data) for _, data in receiver.blocks}, {128})
        self.assertEqual(receiver.data[:len(self.data)], self.data)


if __name__ == "__main__":
    ptydevice.main()
