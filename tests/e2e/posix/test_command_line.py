"""How sercon answers its command line: a path alone, --help, --version,
list."""

import os
import unittest

import ptydevice
from ptydevice import Device, modem, run_sercon


class PathAlone(unittest.TestCase):
    def test_a_path_alone_opens_that_device(self):
        with Device(modem()) as device:
            run = run_sercon([device.path, "rx-timeout:1000"], b"AT\n")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stdout, b"AT\nOK\n")
        self.assertIn(b"Opening " + device.path.encode() +
                      b" and locking to the 57600 bps...\n", run.stderr)


class HelpAndVersion(unittest.TestCase):
    def test_help_on_standard_output(self):
        run = run_sercon(["--help"], b"AT\n")
        self.assertEqual((run.status, run.stderr), (0, b""))
        short = run_sercon(["-h"], b"AT\n")
        self.assertEqual((short.status, short.stdout, short.stderr),
                         (0, run.stdout, b""))
        lines = run.stdout.splitlines()
        self.assertTrue(lines[0].startswith(b"usage: sercon "), run.stdout)
        self.assertTrue(lines[1].lstrip().startswith(b"[flow:"), run.stdout)
        self.assertTrue(lines[2].lstrip().startswith(b"[input:"), run.stdout)
        self.assertTrue(lines[3].startswith(b"defaults: "), run.stdout)
        self.assertTrue(lines[3].endswith(b" commands:0 flow:none format:8N1 "
                                          b"line-end:cr"), run.stdout)
        self.assertIn(b"Ctrl-]", lines[4])
        for keyword in (b"com:", b"device:", b"handle:", b"baud:",
                        b"rx-timeout:", b"tx-timeout:", b"commands:0",
                        b"end:", b"fail:", b"prompt:", b"flow:", b"format:",
                        b"line-end:", b"output:raw", b"input:lines"):
            self.assertIn(b"\n  " + keyword, run.stdout)

    def test_version_is_the_banners_first_line(self):
        version = run_sercon(["--version"])
        self.assertEqual((version.status, version.stderr), (0, b""))
        banner = run_sercon(["bogus"]).stderr
        self.assertEqual(version.stdout, banner[:banner.index(b"\n") + 1])
        self.assertTrue(version.stdout.startswith(
            b"sercon/posix " + ptydevice.VERSION + b", "), version.stdout)

    def test_other_unknown_arguments_keep_usage_on_stderr(self):
        for args in (["-h", "com:2"], ["--HELPS"], ["--help", "com:2"],
                     ["com:2", "--version"]):
            with self.subTest(args=args):
                run = run_sercon(args, b"AT\n")
                self.assertEqual((run.status, run.stdout), (1, b""))
                self.assertIn(b"\nusage: sercon ", run.stderr)


TTY_CLASS = "/sys/class/tty"
BY_ID = "/dev/serial/by-id"


def serial_ttys():
    """The ttys of this machine that have a device and are no UART the
    kernel reserved without finding it, each with its by-id links."""
    ports = {}
    for name in os.listdir(TTY_CLASS):
        entry = os.path.join(TTY_CLASS, name)
        if not os.path.exists(os.path.join(entry, "device")):
            continue
        try:
            with open(os.path.join(entry, "type")) as f:
                if f.read().strip() == "0":
                    continue
        except OSError:
            pass
        ports["/dev/" + name.replace("!", "/")] = []
    if os.path.isdir(BY_ID):
        for link in sorted(os.listdir(BY_ID)):
            target = os.path.basename(os.readlink(os.path.join(BY_ID, link)))
            if "/dev/" + target in ports:
                ports["/dev/" + target].append(os.path.join(BY_ID, link))
    return ports


@unittest.skipUnless(os.path.isdir(TTY_CLASS), "no " + TTY_CLASS)
class List(unittest.TestCase):
    def test_list_shows_this_machines_serial_ports(self):
        run = run_sercon(["list"], b"AT\n")
        self.assertEqual((run.status, run.stderr), (0, b""))
        listed = {}
        for line in run.stdout.decode().splitlines():
            words = line.split(" ")
            listed[words[0]] = words[1:]
        self.assertEqual(listed, serial_ttys())
        for path in listed:
            self.assertTrue(os.path.exists(path), path)


if __name__ == "__main__":
    ptydevice.main()
