"""await: and reply: before the first line, against a device on a pty that
plays a boot loader's autoboot: what it offers, the key that stops it, and
the prompt that follows."""

import os
import subprocess
import threading
import unittest

import ptydevice
from ptydevice import Device, wait_for, wait_until_blocked_in
from receivers import holds_open

OFFER = b"\r\nU-Boot 2024.01\r\nHit any key to stop autoboot:  2 "
COMMANDS = {b"version": b"version\r\nU-Boot 2024.01\r\n=> ",
            b"foo": b"foo\r\nUnknown command 'foo' - try 'help'\r\n=> "}


def boot_loader(line):
    return [COMMANDS.get(line.lstrip(b" "), b"")]


def run_after_open(device, arguments, script, play):
    """sercon on the device; `play(device)` runs once sercon holds the port,
    beside it."""
    process = subprocess.Popen(
        [ptydevice.SERCON, "device:" + device.path, "commands:0"] + arguments,
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wait_for(lambda: holds_open(process.pid, device.path),
             what="sercon to open the port")
    # The open empties the port: what comes before that is gone.
    wait_until_blocked_in(process, "poll")
    player = threading.Thread(target=play, args=(device,), daemon=True)
    player.start()
    out, err = process.communicate(script, timeout=60)
    player.join(timeout=30)
    return ptydevice.Run(process.returncode, out, err, 0)


def autoboot(device):
    """The offer, and once a key has come, the countdown's end and the
    prompt."""
    os.write(device.master, OFFER)
    wait_for(lambda: device.received != b"", what="a key")
    os.write(device.master, b"\x08\x08\x08 0 \r\n=> ")


class Await(unittest.TestCase):
    def test_a_key_stops_autoboot_and_the_script_is_in_step(self):
        with Device(boot_loader) as device:
            run = run_after_open(
                device, ["await:Hit any key to stop autoboot", "reply: ",
                         "prompt:=> ", "fail:Unknown command",
                         "rx-timeout:5000"],
                b"version\nfoo\nversion\n", autoboot)
        # One prompt for the key: each answer is the answer to its line.
        self.assertEqual(run.stdout,
                         b"\nU-Boot 2024.01\nHit any key to stop autoboot\n"
                         b":  2 \x08\x08\x08 0 \n=> \n"
                         b"version\nU-Boot 2024.01\n=> \n"
                         b"foo\nUnknown command 'foo' - try 'help'\n=> \n"
                         b"version\nU-Boot 2024.01\n=> \n")
        self.assertEqual(device.received, b" version\rfoo\rversion\r")
        self.assertEqual(run.status, 1)
        self.assertTrue(run.stderr.endswith(
            b"Error from device: Unknown command 'foo' - try 'help' "
            b"(to \"foo\")\n"), run.stderr)

    def test_a_text_that_never_comes_ends_the_run_before_any_line(self):
        for reply in ([], ["reply:x"]):
            with self.subTest(reply=reply):
                with Device(boot_loader) as device:
                    run = run_after_open(
                        device, ["await:Hit any key", "rx-timeout:300"] + reply,
                        b"version\n",
                        lambda device: os.write(device.master, b"booting\r\n"))
                self.assertEqual(run.status, 1)
                self.assertEqual(run.stdout, b"booting\n")
                self.assertTrue(run.stderr.endswith(
                    ("Error reading from %s: \"Hit any key\" never came\n"
                     % device.path).encode()), run.stderr)
                self.assertEqual(device.received, b"")

    def test_reply_needs_await(self):
        run = ptydevice.run_sercon(["device:/dev/null", "reply:x"])
        self.assertEqual(run.status, 1)
        self.assertTrue(run.stderr.endswith(
            b'Error in argument "reply:x": reply: needs await:\n'), run.stderr)


if __name__ == "__main__":
    ptydevice.main()
